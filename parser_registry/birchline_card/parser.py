"""Birchline Card Services "Birchline Rewards Card" statements.

Each transaction line carries a transaction date and a posting date ("Dec 16")
without a year, a description and one amount: charges positive, payments and
credits negative. The ledger takes the posting date and the opposite sign
(a charge is a debit). Indented detail lines such as a currency conversion
("21.09 EUR @ 1.0871") are not transactions and are skipped. The statement
shows no balance per row.
"""

from __future__ import annotations

import datetime as dt
import re
from decimal import Decimal
from itertools import islice

MONTHS = {name: number for number, name in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"], start=1)}
MONTH = "(" + "|".join(MONTHS) + ")"
ROW = re.compile(rf"^\s*{MONTH} (\d{{1,2}})\s+{MONTH} (\d{{1,2}})\s+(\S.*?)\s+(-?\$?[\d,]+\.\d{{2}})\s*$")
TABLE_HEADER = re.compile(r"^\s*Trans Date\s+Post Date\s+Description\s+Amount\s*$")
PERIOD = re.compile(r"Billing Period:\s*(\d{2}/\d{2}/\d{2})\s*-\s*(\d{2}/\d{2}/\d{2})")
ACCOUNT = re.compile(r"Account Number:\s*([X\d][X\d ]*\d)")

CONFIDENT = 0.95
OUTSIDE_PERIOD = 0.6


def detect(full_text: str) -> float:
    """Letterhead plus the card's own summary and table; "BIRCHLINE CARD
    PAYMENT" on a bank statement must not be enough."""
    text = full_text.replace("\f", "\n")
    lines = text.splitlines()
    head = islice((line for line in lines if line.strip()), 8)
    score = 0.0
    if any("BIRCHLINE CARD SERVICES" in line for line in head):
        score += 0.45
    elif "BIRCHLINE" in text.upper():
        score += 0.1
    if "Minimum Payment Due" in text and "Payment Due Date" in text:
        score += 0.15
    if any(map(TABLE_HEADER.match, lines)):
        score += 0.25
    if PERIOD.search(text):
        score += 0.1
    if any(map(ROW.match, lines)):
        score += 0.05
    return round(min(score, 1.0), 2)


def _short_date(text: str) -> dt.date:
    return dt.datetime.strptime(text, "%m/%d/%y").date()


def _post_date(month: int, day: int, start: dt.date | None, end: dt.date | None) -> tuple[str, bool]:
    """The full date and whether it lies inside the billing period; a cycle
    may span a new year, so the year comes from the period."""
    if end is None:
        return "", False
    years = sorted({start.year, end.year}) if start else [end.year]
    for year in years:
        try:
            candidate = dt.date(year, month, day)
        except ValueError:
            continue
        if start is None or start <= candidate <= end:
            return candidate.isoformat(), True
    return dt.date(end.year, month, day).isoformat(), False


def parse(full_text: str, source_file: str) -> dict:
    text = full_text.replace("\f", "\n")
    period = PERIOD.search(text)
    start = _short_date(period.group(1)) if period else None
    end = _short_date(period.group(2)) if period else None
    account = ACCOUNT.search(text)

    transactions: list[dict] = []
    for line in text.splitlines():
        row = ROW.match(line)
        if not row:
            continue
        _, _, post_month, post_day, description, amount_text = row.groups()
        post_date, inside = _post_date(MONTHS[post_month], int(post_day), start, end)
        charge = Decimal(amount_text.replace("$", "").replace(",", ""))
        record = {
            "post_date": post_date,
            "description": description.strip(),
            "amount": float(-charge),
            "balance": None,
            "row_confidence": CONFIDENT if inside else OUTSIDE_PERIOD,
        }
        if not inside:
            record["review_reason"] = "posting date outside the billing period"
        transactions.append(record)

    return {
        "statement_start": start.isoformat() if start else "",
        "statement_end": end.isoformat() if end else "",
        "account_number": account.group(1).strip() if account else "",
        "transactions": transactions,
        "warnings": [] if transactions else ["No transaction lines found."],
    }
