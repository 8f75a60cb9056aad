"""Cedarmont Brokerage "Cash Management Account" statements.

Reads the Cash Activity table: settle date (MM/DD/YYYY), activity, description,
amount (debits in parentheses) and the running cash balance. The ledger
description is "{activity} - {description}". Indented detail lines (share
quantities) are skipped, as is the Holdings table, which has no dates.
"""

from __future__ import annotations

import datetime as dt
import re

ACTIVITIES = ("Transfer In", "Transfer Out", "Dividend", "Interest", "Reinvest",
              "Purchase", "Sale", "Fee", "Journal", "Withdrawal", "Deposit")
# The first activity in that order that the middle part starts with, then a space.
KNOWN_ACTIVITY = re.compile("(" + "|".join(map(re.escape, ACTIVITIES)) + ") ")
WIDE_GAP = re.compile(r"\s{2,}")
# Line patterns start at the "\n" before a line (the text gets one in front
# of its first line), so a search skips from line to line quickly; S is white
# space within a line, and each line's leading white space is matched before
# the parts below. The middle part is matched word by word, so the search for
# the trailing amounts does not restart at every character.
S = r"[^\S\n]"
AMOUNT = r"\(?-?[\d,]+\.\d{2}\)?"
BALANCE = r"-?[\d,]+\.\d{2}"
OPENING = rf"\d{{2}}/\d{{2}}/\d{{4}}{S}++Opening Cash Balance{S}++(?P<opening_balance>{BALANCE}){S}*+$"
ROW = (rf"(?P<month>\d{{2}})/(?P<day>\d{{2}})/(?P<year>\d{{4}}){S}++(?P<middle>\S++(?:{S}++\S++)*?)"
       rf"{S}++(?P<amount>{AMOUNT}){S}++(?P<balance>{BALANCE}){S}*+$")
# No line reads as both (an opening line has one amount, a row two).
LINE = re.compile(rf"\n{S}*+(?:(?P<row>{ROW})|(?P<opening>{OPENING}))", re.MULTILINE)
OPENING_LINE = re.compile(rf"\n{S}*+{OPENING}", re.MULTILINE)
TABLE_HEADER = re.compile(rf"\n{S}*+Settle Date{S}++Activity{S}++Description{S}++Amount{S}++Cash Balance{S}*+$",
                          re.MULTILINE)
PERIOD = re.compile(r"Statement Period:\s*([A-Z][a-z]{2} \d{1,2}, \d{4})\s*[–-]\s*([A-Z][a-z]{2} \d{1,2}, \d{4})")
ACCOUNT = re.compile(r"Account Number:\s*([A-Z0-9][A-Z0-9-]*\d)")
# Line breaks other than "\n" and the page break "\f" that str.splitlines()
# knows; a text with any of them is rebuilt with "\n" alone.
OTHER_BREAKS = "\r\x0b\x1c\x1d\x1e\x85\u2028\u2029"

CONFIDENT = 0.95
UNCERTAIN = 0.6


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
    text = _lines(full_text)
    score = 0.0
    if "CEDARMONT BROKERAGE" in _letterhead(text):
        score += 0.45
    elif _mentions(text, b"cedarmont"):
        score += 0.1
    if "Cash Management Account" in text and "Cash Activity" in text:
        score += 0.15
    if "Cash Balance" in text and TABLE_HEADER.search(text):
        score += 0.25
    if "Statement Period:" in text and PERIOD.search(text):
        score += 0.1
    if "Opening Cash Balance" in text and OPENING_LINE.search(text):
        score += 0.05
    return round(min(score, 1.0), 2)


def _cents(text: str) -> int:
    negative = text.startswith("(") or text.startswith("-")
    # Always two decimals: the digits without the point are the cents.
    value = int(text.strip("()").lstrip("-").replace(",", "").replace(".", ""))
    return -value if negative else value


def _split_activity(middle: str) -> tuple[str, str, bool]:
    """Activity and description; False when the activity is not a known one."""
    known = KNOWN_ACTIVITY.match(middle)
    if known:
        return known.group(1), middle[known.end(1):].strip(), True
    parts = WIDE_GAP.split(middle, maxsplit=1)
    if len(parts) == 2:
        return parts[0], parts[1].strip(), False
    return "", middle.strip(), False


def parse(full_text: str, source_file: str) -> dict:
    text = _lines(full_text)
    period = PERIOD.search(text)
    start = dt.datetime.strptime(period.group(1), "%b %d, %Y").date() if period else None
    end = dt.datetime.strptime(period.group(2), "%b %d, %Y").date() if period else None
    account = ACCOUNT.search(text)

    transactions: list[dict] = []
    previous_balance: int | None = None
    for line in LINE.finditer(text):
        if line.lastgroup == "opening":
            previous_balance = _cents(line.group("opening_balance"))
            continue
        month, day, year, middle, amount_text, balance_text = line.group(
            "month", "day", "year", "middle", "amount", "balance")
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
