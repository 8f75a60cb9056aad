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

# Line patterns start at the line feed before a line (the text gets one in
# front of its first line too): a search finds that literal character much
# sooner than the start of a line (^). SPACE is one white-space character
# within a line, GAP a run of them and PAD an optional run.
SPACE = r"[^\S\n]"
GAP = r"[^\S\n]+"
PAD = r"[^\S\n]*"
DATE = r"\d{2}/\d{2}"
AMOUNT = re.compile(r"-?[\d,]+\.\d{2}")
TABLE_HEADER = rf"Date{GAP}Description{GAP}Withdrawals{GAP}Deposits{GAP}Balance{PAD}$"
# Headings after which table-shaped lines are not posted transactions.
SECTION_END = r"(?:Pending Transactions|Fee Summary)\b"
# A line right under a row that continues its description: indented by two
# or more spaces, without a leading date, not the header or a section
# heading, and not ending in an amount ("...0.00").
CONTINUATION = (rf"\n{SPACE}{GAP}(?!{DATE}{SPACE}|{TABLE_HEADER}|{SECTION_END})"
                rf"\S(?:.*\S)?(?<![\d,]\.\d\d){PAD}$")
# parse() reads the lines it needs in one pass with findall(), which gives
# each the same five groups. A line that starts with a date: the line, the
# date, the rest of the line, and the lines that continue it. The table
# header: the line, with its indentation (for the columns). A section
# heading leaves all five empty.
LINE = re.compile(rf"\n(?:({PAD}({DATE}){GAP}(.*))((?:{CONTINUATION})*)"
                  rf"|({PAD}{TABLE_HEADER})"
                  rf"|{PAD}{SECTION_END})", re.MULTILINE)
# The rest of the opening balance line (a transaction row's rest is the
# description, the amount and the balance).
OPENING = re.compile(rf"Beginning Balance{GAP}({AMOUNT.pattern}){PAD}")
# For detect(): the table header, and the opening or closing balance line.
HEADER_LINE = re.compile(rf"\n{PAD}{TABLE_HEADER}", re.MULTILINE)
BALANCE_LINE = re.compile(rf"\n{PAD}{DATE}{GAP}(?:Beginning|Ending) Balance{GAP}{AMOUNT.pattern}{PAD}$",
                          re.MULTILINE)
PERIOD = re.compile(r"Statement Period:\s*([A-Z][a-z]+ \d{1,2}, \d{4})\s+through\s+([A-Z][a-z]+ \d{1,2}, \d{4})")
ACCOUNT = re.compile(r"Account Number:\s*(\d[\d-]*\d)")
# Line breaks other than "\n" and the page break "\f" that str.splitlines()
# knows; a text with any of them is rebuilt with "\n" alone.
OTHER_BREAKS = "\r\x0b\x1c\x1d\x1e\x85\u2028\u2029"
LONG_MONTHS = {name: number for number, name in enumerate(
    ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
     "November", "December"], start=1)}
# Characters of the text read first for the letterhead (see _in_letterhead).
LETTERHEAD_HEAD = 2048

CONFIDENT = 0.95
UNRECONCILED = 0.6


def _lines(full_text: str) -> str:
    """The text with line feeds as its only line breaks, and one more in
    front of the first line."""
    text = full_text.replace("\f", "\n")
    if any(mark in text for mark in OTHER_BREAKS):
        return "\n" + "\n".join(text.splitlines())
    return "\n" + text


def _find_phrase(text: str | bytes, phrase: str | bytes) -> int:
    """text.find(phrase), read off the places of the phrase's first word:
    str's search crawls through the runs of spaces of a layout text when
    what it looks for has a space itself, and a statement that mentions
    the institution (a transfer) may do so without the phrase."""
    word = phrase.split(None, 1)[0]
    at = text.find(word)
    while at >= 0 and not text.startswith(phrase, at):
        at = text.find(word, at + 1)
    return at


def _balance_phrase(text: str) -> bool:
    """Whether "ing Balance", the end of both "Beginning Balance" and
    "Ending Balance", shows: looked for from each "Balance", of which a
    statement has few, in one search through the text instead of one for
    each phrase."""
    at = text.find("Balance", len("ing "))
    while at >= 0:
        if text.startswith("ing ", at - len("ing ")):
            return True
        at = text.find("Balance", at + 1)
    return False


def _non_blank_lines(text: str) -> int:
    return sum(1 for line in text.splitlines() if line.strip())


def _in_letterhead(text: str, end: int) -> bool:
    """Whether text[:end] lies within the first eight non-blank lines. When
    the name shows further on (a transfer), the lines of a short head
    already number more than eight: a head has no more non-blank lines than
    the text it begins, so only a name near the top costs a count to `end`."""
    if end > LETTERHEAD_HEAD and _non_blank_lines(text[:LETTERHEAD_HEAD]) > 8:
        return False
    return _non_blank_lines(text[:end]) <= 8


def _mentions_folded(text: str, name: bytes) -> bool:
    """Whether the name (in lower case) shows anywhere with its ASCII
    letters in any case. A Latin-1 copy ("?" for characters beyond Latin-1)
    keeps ASCII as it is and turns nothing else into ASCII, so bytes.lower()
    folds just the ASCII letters; for most texts the copy is a plain one,
    much faster than folding a str."""
    return _find_phrase(text.encode("latin-1", "replace").lower(), name) >= 0


def _period(text: str) -> re.Match | None:
    """PERIOD.search(text), sooner: str.find gets from one "Period:" to the
    next much faster than the regex engine scans the text."""
    at = text.find("Period:")
    while at >= 0:
        found = PERIOD.match(text, at - len("Statement ")) if at >= len("Statement ") else None
        if found:
            return found
        at = text.find("Period:", at + 1)
    return None


def detect(full_text: str) -> float:
    """Letterhead, product name and table header together; the bank's name
    alone also appears on other institutions' statements (transfers)."""
    # Words and phrases are looked for in the text as it is; only the line
    # patterns need line feeds for line breaks, and only texts with a word
    # of theirs get that copy. A phrase with a space is looked for after a
    # word of it: str's search crawls through the runs of spaces of a layout
    # text when the phrase has a space itself.
    score = 0.0
    # The name in capitals is looked for first: most texts do not show it,
    # and then there is no letterhead to read.
    at = _find_phrase(full_text, "ALDERBROOK BANK")
    if at >= 0 and _in_letterhead(full_text, at + len("ALDERBROOK BANK")):
        score += 0.45
    elif at >= 0 or _mentions_folded(full_text, b"alderbrook bank"):
        score += 0.1
    if "Everyday" in full_text and "Everyday Checking" in full_text:
        score += 0.15
    has_header = "Withdrawals" in full_text
    has_balance = _balance_phrase(full_text)
    text = _lines(full_text) if has_header or has_balance else ""
    if has_header and HEADER_LINE.search(text):
        score += 0.25
    if _period(full_text):
        score += 0.1
    if has_balance and BALANCE_LINE.search(text):
        score += 0.05
    return round(min(score, 1.0), 2)


def _long_date(text: str) -> dt.date:
    """strptime(text, "%B %d, %Y"), sooner for a plain ASCII date; anything
    else, errors included, is left to strptime."""
    month, day, year = text.split()
    number = LONG_MONTHS.get(month)
    if number and text.isascii():
        try:
            return dt.date(int(year), number, int(day.rstrip(",")))
        except ValueError:
            pass
    return dt.datetime.strptime(text, "%B %d, %Y").date()


def _cents(text: str) -> int:
    # Always two decimals, so dropping the point gives the cents exactly.
    return int(text.replace(",", "").replace(".", ""))


def _date_in_period(month: int, day: int, years: list[int], start: dt.date | None, end: dt.date | None) -> str:
    """The row shows no year: take the one of the period's `years` that puts
    the day inside the period."""
    if end is None:
        return ""
    for year in years:
        try:
            candidate = dt.date(year, month, day)
        except ValueError:
            continue
        if start is None or start <= candidate <= end:
            return candidate.isoformat()
    return dt.date(end.year, month, day).isoformat()


def _period_day(month_day: str, prefixes: list[str], first: str, last: str) -> str | None:
    """_date_in_period() of an "MM/DD" in plain ASCII, when one of the
    period's years puts it inside the period (None otherwise): the ISO
    dates are the year's ("YYYY-", in `prefixes`) and the row's digits,
    compared as text with the period's `first` and `last` day; which of
    them are days at all, fromisoformat() says. int() of the digits and
    dates built from numbers took several times as long."""
    if month_day.isascii():
        tail = month_day.replace("/", "-")
        for prefix in prefixes:
            candidate = prefix + tail
            try:
                dt.date.fromisoformat(candidate)
            except ValueError:
                continue
            if first <= candidate <= last:
                return candidate
    return None


def parse(full_text: str, source_file: str) -> dict:
    period = _period(full_text)
    start = _long_date(period.group(1)) if period else None
    end = _long_date(period.group(2)) if period else None
    account = ACCOUNT.search(full_text)

    transactions: list[dict] = []
    warnings: list[str] = []
    in_table = False
    previous_balance: int | None = None
    deposit_column = withdrawal_column = None
    post_dates: dict[str, str] = {}
    years = sorted({start.year, end.year}) if start else [end.year] if end else []
    prefixes = [f"{year:04d}-" for year in years] if start else []
    first, last = (start.isoformat(), end.isoformat()) if start else ("", "")

    for line, month_day, rest, more, header in LINE.findall(_lines(full_text)):
        if header:
            withdrawal_column = header.index("Withdrawals") + len("Withdrawals")
            deposit_column = header.index("Deposits") + len("Deposits")
            in_table = True
            continue
        if not month_day:  # a section heading
            in_table = False
            continue
        if not in_table:
            continue
        # A row ends in two amounts: the transaction's and the balance.
        words = rest.rsplit(None, 2)
        if not (len(words) == 3 and AMOUNT.fullmatch(words[1]) and AMOUNT.fullmatch(words[2])):
            opening = OPENING.fullmatch(rest)
            if opening:
                previous_balance = _cents(opening.group(1))
            continue
        description, amount_text, balance_text = words
        # _cents(), written out for the most common line.
        amount = int(amount_text.replace(",", "").replace(".", ""))
        balance = int(balance_text.replace(",", "").replace(".", ""))
        confidence, reason = CONFIDENT, None
        if previous_balance is not None and previous_balance + amount == balance:
            signed = amount
        elif previous_balance is not None and previous_balance - amount == balance:
            signed = -amount
        else:
            # Nearer the Deposits column's right edge means a deposit. The
            # line up to the balance ends where the amount does.
            amount_end = len(line.rsplit(None, 1)[0])
            is_deposit = (deposit_column is not None and withdrawal_column is not None
                          and abs(amount_end - deposit_column) < abs(amount_end - withdrawal_column))
            signed = amount if is_deposit else -amount
            confidence, reason = UNRECONCILED, "running balance does not reconcile"
        previous_balance = balance
        # Many rows share a day: work each date out once.
        post_date = post_dates.get(month_day)
        if post_date is None:
            post_date = (_period_day(month_day, prefixes, first, last)
                         or _date_in_period(int(month_day[:2]), int(month_day[3:]), years, start, end))
            post_dates[month_day] = post_date
        if more:
            description = " ".join([description, *(extra.strip() for extra in more.split("\n")[1:])])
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

    if not transactions:
        warnings.append("No transaction rows found in the Transaction Details table.")
    return {
        "statement_start": start.isoformat() if start else "",
        "statement_end": end.isoformat() if end else "",
        "account_number": account.group(1) if account else "",
        "transactions": transactions,
        "warnings": warnings,
    }
