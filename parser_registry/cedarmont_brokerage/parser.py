"""Cedarmont Brokerage "Cash Management Account" statements.

Reads the Cash Activity table: settle date (MM/DD/YYYY), activity, description,
amount (debits in parentheses) and the running cash balance. The ledger
description is "{activity} - {description}". Indented detail lines (share
quantities) are skipped, as is the Holdings table, which has no dates.
"""

from __future__ import annotations

import datetime as dt
import re
from decimal import Decimal
from itertools import islice

ACTIVITIES = ("Transfer In", "Transfer Out", "Dividend", "Interest", "Reinvest",
              "Purchase", "Sale", "Fee", "Journal", "Withdrawal", "Deposit")
AMOUNT = r"\(?-?[\d,]+\.\d{2}\)?"
ROW = re.compile(rf"^\s*(\d{{2}})/(\d{{2}})/(\d{{4}})\s+(\S.*?)\s+({AMOUNT})\s+(-?[\d,]+\.\d{{2}})\s*$")
OPENING = re.compile(r"^\s*\d{2}/\d{2}/\d{4}\s+Opening Cash Balance\s+(-?[\d,]+\.\d{2})\s*$")
TABLE_HEADER = re.compile(r"^\s*Settle Date\s+Activity\s+Description\s+Amount\s+Cash Balance\s*$")
PERIOD = re.compile(r"Statement Period:\s*([A-Z][a-z]{2} \d{1,2}, \d{4})\s*[–-]\s*([A-Z][a-z]{2} \d{1,2}, \d{4})")
ACCOUNT = re.compile(r"Account Number:\s*([A-Z0-9][A-Z0-9-]*\d)")

CONFIDENT = 0.95
UNCERTAIN = 0.6


def detect(full_text: str) -> float:
    text = full_text.replace("\f", "\n")
    lines = text.splitlines()
    head = islice((line for line in lines if line.strip()), 8)
    score = 0.0
    if any("CEDARMONT BROKERAGE" in line for line in head):
        score += 0.45
    elif "CEDARMONT" in text.upper():
        score += 0.1
    if "Cash Management Account" in text and "Cash Activity" in text:
        score += 0.15
    if any(map(TABLE_HEADER.match, lines)):
        score += 0.25
    if PERIOD.search(text):
        score += 0.1
    if any(map(OPENING.match, lines)):
        score += 0.05
    return round(min(score, 1.0), 2)


def _cents(text: str) -> int:
    negative = text.startswith("(") or text.startswith("-")
    value = int(Decimal(text.strip("()").lstrip("-").replace(",", "")) * 100)
    return -value if negative else value


def _split_activity(middle: str) -> tuple[str, str, bool]:
    """Activity and description; False when the activity is not a known one."""
    for activity in ACTIVITIES:
        if middle.startswith(activity + " "):
            return activity, middle[len(activity):].strip(), True
    parts = re.split(r"\s{2,}", middle, maxsplit=1)
    if len(parts) == 2:
        return parts[0], parts[1].strip(), False
    return "", middle.strip(), False


def parse(full_text: str, source_file: str) -> dict:
    text = full_text.replace("\f", "\n")
    period = PERIOD.search(text)
    start = dt.datetime.strptime(period.group(1), "%b %d, %Y").date() if period else None
    end = dt.datetime.strptime(period.group(2), "%b %d, %Y").date() if period else None
    account = ACCOUNT.search(text)

    transactions: list[dict] = []
    previous_balance: int | None = None
    for line in text.splitlines():
        opening = OPENING.match(line)
        if opening:
            previous_balance = _cents(opening.group(1))
            continue
        row = ROW.match(line)
        if not row:
            continue
        month, day, year, middle, amount_text, balance_text = row.groups()
        activity, description, known = _split_activity(middle)
        if not activity and "Balance" in description:
            continue  # the closing balance line
        amount = _cents(amount_text)
        balance = _cents(balance_text)
        reconciled = previous_balance is None or previous_balance + amount == balance
        previous_balance = balance
        record = {
            "post_date": f"{year}-{month}-{day}",
            "description": f"{activity} - {description}" if activity else description,
            "amount": amount / 100,
            "balance": balance / 100,
            "row_confidence": CONFIDENT if known and reconciled else UNCERTAIN,
        }
        if not known:
            record["review_reason"] = "unrecognised activity type"
        elif not reconciled:
            record["review_reason"] = "cash balance does not reconcile"
        transactions.append(record)

    return {
        "statement_start": start.isoformat() if start else "",
        "statement_end": end.isoformat() if end else "",
        "account_number": account.group(1) if account else "",
        "transactions": transactions,
        "warnings": [] if transactions else ["No Cash Activity rows found."],
    }
