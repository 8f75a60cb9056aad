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
# The months' numbers as ISO dates print them.
MONTH_DIGITS = {name: f"{number:02d}" for name, number in MONTHS.items()}
# Line patterns start at the line feed before a line (the text gets one in
# front of its first line too): a search finds that literal character much
# sooner than the start of a line (^). GAP is a run of white space within a
# line, PAD an optional one.
GAP = r"[^\S\n]+"
PAD = r"[^\S\n]*"
DAY = rf"{MONTH} \d{{1,2}}"
# A line that starts with a transaction date and a posting date: the posting
# date and the rest of the line. A transaction line's rest is the
# description and the amount. The look-ahead for a month's first letter
# lets the engine give up on an indented line at once: without it, it tries
# all twelve months after each space of the indent.
MONTH_START = "(?=[" + "".join(sorted({name[0] for name in MONTHS})) + "])"
DATED_LINE = re.compile(rf"\n{PAD}{MONTH_START}{DAY}{GAP}({DAY}){GAP}(.*)", re.MULTILINE)
AMOUNT = re.compile(r"-?\$?[\d,]+\.\d{2}")
TABLE_HEADER = re.compile(rf"\n{PAD}Trans Date{GAP}Post Date{GAP}Description{GAP}Amount{PAD}$",
                          re.MULTILINE)
PERIOD = re.compile(r"Billing Period:\s*(\d{2}/\d{2}/\d{2})\s*-\s*(\d{2}/\d{2}/\d{2})")
ACCOUNT = re.compile(r"Account Number:\s*([X\d][X\d ]*\d)")
# Line breaks other than "\n" and the page break "\f" that str.splitlines()
# knows; a text with any of them is rebuilt with "\n" alone.
OTHER_BREAKS = "\r\x0b\x1c\x1d\x1e\x85\u2028\u2029"
# Characters of the text read first for the letterhead (see _in_letterhead).
LETTERHEAD_HEAD = 2048

CONFIDENT = 0.95
OUTSIDE_PERIOD = 0.6


def _lines(full_text: str) -> str:
    """The text with line feeds as its only line breaks, and one more in
    front of the first line."""
    text = full_text.replace("\f", "\n")
    if any(mark in text for mark in OTHER_BREAKS):
        return "\n" + "\n".join(text.splitlines())
    return "\n" + text


def _find_phrase(text: str, phrase: str, word_at: int) -> int:
    """text.find(phrase), read off the places of the phrase's first word,
    the first of them at word_at (-1: none): str's search crawls through
    the runs of spaces of a layout text when what it looks for has a space
    itself, and a statement that mentions the institution (a transfer) may
    do so without the phrase."""
    word = phrase.split(None, 1)[0]
    at = word_at
    while at >= 0 and not text.startswith(phrase, at):
        at = text.find(word, at + 1)
    return at


def _transactions(text: str):
    """(posting date, description, amount text) of each transaction line;
    `text` has "\n" before every line."""
    for line in DATED_LINE.finditer(text):
        day, rest = line.groups()
        words = rest.rsplit(None, 1)
        if len(words) == 2 and AMOUNT.fullmatch(words[1]):
            yield day, words[0], words[1]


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
    return name in text.encode("latin-1", "replace").lower()


def _period(text: str) -> re.Match | None:
    """PERIOD.search(text), sooner: str.find gets from one "Period:" to the
    next much faster than the regex engine scans the text."""
    at = text.find("Period:")
    while at >= 0:
        found = PERIOD.match(text, at - len("Billing ")) if at >= len("Billing ") else None
        if found:
            return found
        at = text.find("Period:", at + 1)
    return None


def detect(full_text: str) -> float:
    """Letterhead plus the card's own summary and table; "BIRCHLINE CARD
    PAYMENT" on a bank statement must not be enough."""
    # Words and phrases are looked for in the text as it is; only the line
    # patterns need line feeds for line breaks. A phrase with a space is
    # looked for after a word of it: str's search crawls through the runs of
    # spaces of a layout text when the phrase has a space itself.
    score = 0.0
    # The name in capitals is looked for first: most texts do not show it,
    # and then there is no letterhead to read.
    word = full_text.find("BIRCHLINE")
    at = _find_phrase(full_text, "BIRCHLINE CARD SERVICES", word)
    if at >= 0 and _in_letterhead(full_text, at + len("BIRCHLINE CARD SERVICES")):
        score += 0.45
    elif word >= 0 or _mentions_folded(full_text, b"birchline"):
        score += 0.1
    if "Minimum" in full_text and "Minimum Payment Due" in full_text and "Payment Due Date" in full_text:
        score += 0.15
    text = _lines(full_text)
    # "Trans" shows on most statements ("Transactions"), "Post" on few.
    has_header = "Post" in full_text and TABLE_HEADER.search(text) is not None
    has_row = next(_transactions(text), None) is not None
    if has_header:
        score += 0.25
    if _period(full_text):
        score += 0.1
    if has_row:
        score += 0.05
    return round(min(score, 1.0), 2)


def _short_date(text: str) -> dt.date:
    """strptime(text, "%m/%d/%y"), sooner for a plain ASCII date; anything
    else, errors included, is left to strptime."""
    if text.isascii():
        month, day, year = map(int, text.split("/"))
        try:
            # strptime's century for %y: 00-68 are 2000-2068, 69-99 are 1969-1999.
            return dt.date(year + (2000 if year <= 68 else 1900), month, day)
        except ValueError:
            pass
    return dt.datetime.strptime(text, "%m/%d/%y").date()


def _post_date(month: int, day: int, years: list[int], start: dt.date | None,
               end: dt.date | None) -> tuple[str, bool]:
    """The full date and whether it lies inside the billing period; a cycle
    may span a new year, so the year is one of the period's `years`."""
    if end is None:
        return "", False
    for year in years:
        try:
            candidate = dt.date(year, month, day)
        except ValueError:
            continue
        if start is None or start <= candidate <= end:
            return candidate.isoformat(), True
    return dt.date(end.year, month, day).isoformat(), False


def _period_day(month_day: str, prefixes: list[str], first: str, last: str) -> str | None:
    """The date of a "Mon D" in plain ASCII that one of the period's years
    puts inside the period, as _post_date() finds it (None when none does):
    the ISO dates are the year's ("YYYY-", in `prefixes`), the month's and
    the day's digits, compared as text with the period's `first` and `last`
    day; which of them are days at all, fromisoformat() says. int() of the
    day and dates built from numbers took several times as long."""
    if month_day.isascii():
        day = month_day[4:]
        tail = f"{MONTH_DIGITS[month_day[:3]]}-{day if len(day) == 2 else '0' + day}"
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
    start = _short_date(period.group(1)) if period else None
    end = _short_date(period.group(2)) if period else None
    account = ACCOUNT.search(full_text)

    transactions: list[dict] = []
    post_dates: dict[str, tuple[str, bool]] = {}
    years = sorted({start.year, end.year}) if start else [end.year] if end else []
    prefixes = [f"{year:04d}-" for year in years] if start else []
    first, last = (start.isoformat(), end.isoformat()) if start else ("", "")
    # The lines of _transactions(), read with findall(): no match object and
    # no generator step for each.
    for month_day, rest in DATED_LINE.findall(_lines(full_text)):
        words = rest.rsplit(None, 1)
        if not (len(words) == 2 and AMOUNT.fullmatch(words[1])):
            continue
        description, amount_text = words
        # Many lines share a day: work each date out once.
        known = post_dates.get(month_day)
        if known is None:
            inside = _period_day(month_day, prefixes, first, last)
            known = post_dates[month_day] = ((inside, True) if inside else
                                             _post_date(MONTHS[month_day[:3]], int(month_day[4:]), years, start, end))
        post_date, inside = known
        record = {
            "post_date": post_date,
            "description": description,
            # The nearest float to the decimal either way, as cents / 100
            # would be; 0.0 minus it, so that no zero turns into -0.0.
            "amount": 0.0 - float(amount_text.replace("$", "").replace(",", "")),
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
