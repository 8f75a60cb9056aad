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

# Line patterns start at the "\n" before a line (the text gets one in front
# of its first line), so a search skips from line to line quickly; S is white
# space within a line, and each line's leading white space is matched before
# the parts below. Descriptions are matched word by word, so the search for
# the trailing amounts does not restart at every character.
S = r"[^\S\n]"
AMOUNT = r"-?[\d,]+\.\d{2}"
ROW = (rf"(?P<month_day>\d{{2}}/\d{{2}}){S}++(?P<description>\S++(?:{S}++\S++)*?)"
       rf"{S}++(?P<amount>{AMOUNT}){S}++(?P<balance>{AMOUNT}){S}*+$")
BALANCE_ROW = rf"\d{{2}}/\d{{2}}{S}++(?P<which>Beginning|Ending) Balance{S}++(?P<total>{AMOUNT}){S}*+$"
TABLE_HEADER = rf"Date{S}++Description{S}++Withdrawals{S}++Deposits{S}++Balance{S}*+$"
# Headings after which table-shaped lines are not posted transactions.
SECTION_END = r"(?:Pending Transactions|Fee Summary)\b"
# An indented line (two or more spaces) without a leading date: perhaps a
# description's second line.
CONTINUATION = rf"(?<={S}{S})(?!\d{{2}}/\d{{2}}{S})(?P<more>\S.*?){S}*+$"
# One pass over the text. Only the header and the section headings can also
# read as a continuation, so they come before it; rows come first as the most
# common lines.
LINE = re.compile(rf"\n{S}*+(?:(?P<row>{ROW})|(?P<balance_row>{BALANCE_ROW})|(?P<header>{TABLE_HEADER})"
                  rf"|(?P<end>{SECTION_END})|(?P<continuation>{CONTINUATION}))", re.MULTILINE)
HEADER_LINE = re.compile(rf"\n{S}*+{TABLE_HEADER}", re.MULTILINE)
BALANCE_LINE = re.compile(rf"\n{S}*+{BALANCE_ROW}", re.MULTILINE)
ENDS_IN_AMOUNT = re.compile(AMOUNT + r"\s*$")
PERIOD = re.compile(r"Statement Period:\s*([A-Z][a-z]+ \d{1,2}, \d{4})\s+through\s+([A-Z][a-z]+ \d{1,2}, \d{4})")
ACCOUNT = re.compile(r"Account Number:\s*(\d[\d-]*\d)")
# Line breaks other than "\n" and the page break "\f" that str.splitlines()
# knows; a text with any of them is rebuilt with "\n" alone.
OTHER_BREAKS = "\r\x0b\x1c\x1d\x1e\x85\u2028\u2029"

CONFIDENT = 0.95
UNRECONCILED = 0.6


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
    """Letterhead, product name and table header together; the bank's name
    alone also appears on other institutions' statements (transfers)."""
    text = _lines(full_text)
    score = 0.0
    if "ALDERBROOK BANK" in _letterhead(text):
        score += 0.45
    elif _mentions(text, b"alderbrook bank"):
        score += 0.1
    if "Everyday Checking" in text:
        score += 0.15
    if "Withdrawals" in text and HEADER_LINE.search(text):
        score += 0.25
    if "Statement Period:" in text and PERIOD.search(text):
        score += 0.1
    if ("Beginning Balance" in text or "Ending Balance" in text) and BALANCE_LINE.search(text):
        score += 0.05
    return round(min(score, 1.0), 2)


def _long_date(text: str) -> dt.date:
    return dt.datetime.strptime(text, "%B %d, %Y").date()


def _cents(text: str) -> int:
    # Always two decimals, so dropping the point gives the cents exactly.
    return int(text.replace(",", "").replace(".", ""))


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
    text = _lines(full_text)
    period = PERIOD.search(text)
    start = _long_date(period.group(1)) if period else None
    end = _long_date(period.group(2)) if period else None
    account = ACCOUNT.search(text)

    transactions: list[dict] = []
    warnings: list[str] = []
    in_table = False
    previous_balance: int | None = None
    deposit_column = withdrawal_column = None
    # Where the last row or its continuation ended: a continuation must start
    # right there, on the very next line.
    continues_at = -1
    post_dates: dict[str, str] = {}

    for line in LINE.finditer(text):
        kind = line.lastgroup
        if kind == "row":
            if not in_table:
                continue
            month_day, description, amount_text, balance_text = line.group("month_day", "description", "amount",
                                                                           "balance")
            amount = _cents(amount_text)
            balance = _cents(balance_text)
            confidence, reason = CONFIDENT, None
            if previous_balance is not None and previous_balance + amount == balance:
                signed = amount
            elif previous_balance is not None and previous_balance - amount == balance:
                signed = -amount
            else:
                # Nearer the Deposits column's right edge means a deposit.
                amount_end = line.end("amount") - line.start() - 1
                is_deposit = (deposit_column is not None and withdrawal_column is not None
                              and abs(amount_end - deposit_column) < abs(amount_end - withdrawal_column))
                signed = amount if is_deposit else -amount
                confidence, reason = UNRECONCILED, "running balance does not reconcile"
            previous_balance = balance
            # Many rows share a day: work each date out once.
            post_date = post_dates.get(month_day)
            if post_date is None:
                post_date = _date_in_period(int(month_day[:2]), int(month_day[3:]), start, end)
                post_dates[month_day] = post_date
            record = {
                "post_date": post_date,
                "description": description,
                "amount": signed / 100,
                "balance": balance / 100,
                "row_confidence": confidence,
            }
            if reason:
                record["review_reason"] = reason
            transactions.append(record)
            continues_at = line.end()
        elif kind == "header":
            header = text[line.start() + 1:line.end()]
            withdrawal_column = header.index("Withdrawals") + len("Withdrawals")
            deposit_column = header.index("Deposits") + len("Deposits")
            in_table = True
        elif kind == "end":
            in_table = False
        elif not in_table:
            continue
        elif kind == "balance_row":
            if line.group("which") == "Beginning":
                previous_balance = _cents(line.group("total"))
        else:
            more = line.group("more")
            if line.start() == continues_at and not ENDS_IN_AMOUNT.search(more):
                transactions[-1]["description"] += " " + more
                continues_at = line.end()

    if not transactions:
        warnings.append("No transaction rows found in the Transaction Details table.")
    return {
        "statement_start": start.isoformat() if start else "",
        "statement_end": end.isoformat() if end else "",
        "account_number": account.group(1) if account else "",
        "transactions": transactions,
        "warnings": warnings,
    }
