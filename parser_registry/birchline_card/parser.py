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

MONTHS = {name: number for number, name in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"], start=1)}
MONTH = "(?:" + "|".join(MONTHS) + ")"
# Line patterns start at the "\n" before a line (the text gets one in front
# of its first line), so a search skips from line to line quickly; S is white
# space within a line. The description is matched word by word, so the search
# for the trailing amount does not restart at every character.
S = r"[^\S\n]"
ROW = re.compile(rf"\n{S}*+{MONTH} \d{{1,2}}{S}++(?P<month_day>{MONTH} \d{{1,2}}){S}++"
                 rf"(?P<description>\S++(?:{S}++\S++)*?){S}++(?P<amount>-?\$?[\d,]+\.\d{{2}}){S}*+$",
                 re.MULTILINE)
TABLE_HEADER = re.compile(rf"\n{S}*+Trans Date{S}++Post Date{S}++Description{S}++Amount{S}*+$", re.MULTILINE)
PERIOD = re.compile(r"Billing Period:\s*(\d{2}/\d{2}/\d{2})\s*-\s*(\d{2}/\d{2}/\d{2})")
ACCOUNT = re.compile(r"Account Number:\s*([X\d][X\d ]*\d)")
# Line breaks other than "\n" and the page break "\f" that str.splitlines()
# knows; a text with any of them is rebuilt with "\n" alone.
OTHER_BREAKS = "\r\x0b\x1c\x1d\x1e\x85\u2028\u2029"

CONFIDENT = 0.95
OUTSIDE_PERIOD = 0.6


def _lines(full_text: str) -> str:
    """The text with line feeds as its only line breaks, and one more in
    front of the first line."""
    text = full_text.replace("\f", "\n")
    if any(mark in text for mark in OTHER_BREAKS):
        return "\n" + "\n".join(text.splitlines())
    return "\n" + text


def _letterhead(text: str, count: int = 8) -> str:
    """The first `count` non-blank lines."""
    head: list[str] = []
    start = 1
    while len(head) < count and start <= len(text):
        end = text.find("\n", start)
        if end < 0:
            end = len(text)
        if end > start and not text[start:end].isspace():
            head.append(text[start:end])
        start = end + 1
    return "\n".join(head)


def _mentions(text: str, name: bytes) -> bool:
    """Whether the name shows anywhere in any letter case; folding ASCII
    bytes is many times faster than upper-casing the whole text."""
    return name in text.encode("utf-8", "surrogatepass").lower()


def detect(full_text: str) -> float:
    """Letterhead plus the card's own summary and table; "BIRCHLINE CARD
    PAYMENT" on a bank statement must not be enough."""
    text = _lines(full_text)
    score = 0.0
    if "BIRCHLINE CARD SERVICES" in _letterhead(text):
        score += 0.45
    elif _mentions(text, b"birchline"):
        score += 0.1
    if "Minimum Payment Due" in text and "Payment Due Date" in text:
        score += 0.15
    if "Post Date" in text and TABLE_HEADER.search(text):
        score += 0.25
    if "Billing Period:" in text and PERIOD.search(text):
        score += 0.1
    if ROW.search(text):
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
    text = _lines(full_text)
    period = PERIOD.search(text)
    start = _short_date(period.group(1)) if period else None
    end = _short_date(period.group(2)) if period else None
    account = ACCOUNT.search(text)

    transactions: list[dict] = []
    post_dates: dict[str, tuple[str, bool]] = {}
    for row in ROW.finditer(text):
        month_day, description, amount_text = row.group("month_day", "description", "amount")
        # Many lines share a day: work each date out once.
        known = post_dates.get(month_day)
        if known is None:
            known = post_dates[month_day] = _post_date(MONTHS[month_day[:3]], int(month_day[4:]), start, end)
        post_date, inside = known
        # Always two decimals: the digits without the point are the cents.
        charge = int(amount_text.replace("$", "").replace(",", "").replace(".", ""))
        record = {
            "post_date": post_date,
            "description": description,
            "amount": -charge / 100,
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
