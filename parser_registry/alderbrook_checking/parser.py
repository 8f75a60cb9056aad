"""Alderbrook Bank "Everyday Checking" statements.

The transaction table has separate Withdrawals and Deposits columns and a
running Balance. Column positions in extracted text shift from page to page,
so the direction of each amount comes from the running balance; the column
position is only a tie-breaker when the balance does not reconcile.
An indented line right under a row, with no date and no amount (an ACH
addendum such as "PPD ID: ..."), continues that row's description.
"""

from __future__ import annotations

import datetime as dt
import re
from decimal import Decimal
from itertools import islice

AMOUNT = r"-?[\d,]+\.\d{2}"
ROW = re.compile(rf"^\s*(\d{{2}})/(\d{{2}})\s+(\S.*?)\s+({AMOUNT})\s+({AMOUNT})\s*$")
CONTINUATION = re.compile(r"^\s{2,}(?!\d{2}/\d{2}\s)(\S.*?)\s*$")
BALANCE_ROW = re.compile(rf"^\s*\d{{2}}/\d{{2}}\s+(Beginning|Ending) Balance\s+({AMOUNT})\s*$")
TABLE_HEADER = re.compile(r"^\s*Date\s+Description\s+Withdrawals\s+Deposits\s+Balance\s*$")
PERIOD = re.compile(r"Statement Period:\s*([A-Z][a-z]+ \d{1,2}, \d{4})\s+through\s+([A-Z][a-z]+ \d{1,2}, \d{4})")
ACCOUNT = re.compile(r"Account Number:\s*(\d[\d-]*\d)")
# Headings after which table-shaped lines are not posted transactions.
SECTION_END = re.compile(r"^\s*(Pending Transactions|Fee Summary)\b")

CONFIDENT = 0.95
UNRECONCILED = 0.6


def detect(full_text: str) -> float:
    """Letterhead, product name and table header together; the bank's name
    alone also appears on other institutions' statements (transfers)."""
    text = full_text.replace("\f", "\n")
    lines = text.splitlines()
    head = islice((line for line in lines if line.strip()), 8)
    score = 0.0
    if any("ALDERBROOK BANK" in line for line in head):
        score += 0.45
    elif "ALDERBROOK BANK" in text.upper():
        score += 0.1
    if "Everyday Checking" in text:
        score += 0.15
    if any(map(TABLE_HEADER.match, lines)):
        score += 0.25
    if PERIOD.search(text):
        score += 0.1
    if any(map(BALANCE_ROW.match, lines)):
        score += 0.05
    return round(min(score, 1.0), 2)


def _long_date(text: str) -> dt.date:
    return dt.datetime.strptime(text, "%B %d, %Y").date()


def _cents(text: str) -> int:
    return int(Decimal(text.replace(",", "")) * 100)


def _date_in_period(month: int, day: int, start: dt.date | None, end: dt.date | None) -> str:
    """The row shows no year: take the one that puts the day inside the period."""
    if end is None:
        return ""
    years = sorted({start.year, end.year}) if start else [end.year]
    for year in years:
        try:
            candidate = dt.date(year, month, day)
        except ValueError:
            continue
        if start is None or start <= candidate <= end:
            return candidate.isoformat()
    return dt.date(end.year, month, day).isoformat()


def parse(full_text: str, source_file: str) -> dict:
    text = full_text.replace("\f", "\n")
    period = PERIOD.search(text)
    start = _long_date(period.group(1)) if period else None
    end = _long_date(period.group(2)) if period else None
    account = ACCOUNT.search(text)

    transactions: list[dict] = []
    warnings: list[str] = []
    in_table = False
    previous_balance: int | None = None
    deposit_column = withdrawal_column = None
    continues = False  # whether the previous line was a row or its continuation

    for line in text.splitlines():
        if TABLE_HEADER.match(line):
            in_table = True
            withdrawal_column = line.index("Withdrawals") + len("Withdrawals")
            deposit_column = line.index("Deposits") + len("Deposits")
            continues = False
            continue
        if SECTION_END.match(line):
            in_table = False
            continues = False
            continue
        if not in_table:
            continue
        balance_row = BALANCE_ROW.match(line)
        if balance_row:
            if balance_row.group(1) == "Beginning":
                previous_balance = _cents(balance_row.group(2))
            continues = False
            continue
        row = ROW.match(line)
        if row:
            month, day, description, amount_text, balance_text = row.groups()
            amount = _cents(amount_text)
            balance = _cents(balance_text)
            confidence, reason = CONFIDENT, None
            if previous_balance is not None and previous_balance + amount == balance:
                signed = amount
            elif previous_balance is not None and previous_balance - amount == balance:
                signed = -amount
            else:
                # Nearer the Deposits column's right edge means a deposit.
                amount_end = row.end(4)
                is_deposit = (deposit_column is not None and withdrawal_column is not None
                              and abs(amount_end - deposit_column) < abs(amount_end - withdrawal_column))
                signed = amount if is_deposit else -amount
                confidence, reason = UNRECONCILED, "running balance does not reconcile"
            previous_balance = balance
            record = {
                "post_date": _date_in_period(int(month), int(day), start, end),
                "description": description.strip(),
                "amount": signed / 100,
                "balance": balance / 100,
                "row_confidence": confidence,
            }
            if reason:
                record["review_reason"] = reason
            transactions.append(record)
            continues = True
            continue
        continuation = CONTINUATION.match(line)
        if continues and continuation and not re.search(AMOUNT + r"\s*$", line):
            transactions[-1]["description"] += " " + continuation.group(1)
            continue
        continues = False

    if not transactions:
        warnings.append("No transaction rows found in the Transaction Details table.")
    return {
        "statement_start": start.isoformat() if start else "",
        "statement_end": end.isoformat() if end else "",
        "account_number": account.group(1) if account else "",
        "transactions": transactions,
        "warnings": warnings,
    }
