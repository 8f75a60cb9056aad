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
# Line patterns start at the line feed before a line (the text gets one in
# front of its first line too): a search finds that literal character much
# sooner than the start of a line (^). GAP is a run of white space within a
# line, PAD an optional one.
GAP = r"[^\S\n]+"
PAD = r"[^\S\n]*"
DATE = r"\d{2}/\d{2}/\d{4}"
# A line that starts with a settle date: the date and the rest of the line.
# A row's rest ends in the amount and the cash balance; the opening line's
# rest is "Opening Cash Balance" and the balance.
DATED_LINE = re.compile(rf"\n{PAD}({DATE}){GAP}(.*)", re.MULTILINE)
# The amount's marks ("(" or "-" means a debit) and its digits apart.
AMOUNT = re.compile(r"(\(?)(-?)([\d,]+\.\d{2})\)?")
BALANCE = re.compile(r"-?[\d,]+\.\d{2}")
OPENING = re.compile(rf"Opening Cash Balance{GAP}({BALANCE.pattern}){PAD}")
# For detect(): the opening line and the table header.
OPENING_LINE = re.compile(rf"\n{PAD}{DATE}{GAP}{OPENING.pattern}$", re.MULTILINE)
TABLE_HEADER = re.compile(rf"\n{PAD}Settle Date{GAP}Activity{GAP}Description{GAP}Amount"
                          rf"{GAP}Cash Balance{PAD}$", re.MULTILINE)
PERIOD = re.compile(r"Statement Period:\s*([A-Z][a-z]{2} \d{1,2}, \d{4})\s*[–-]\s*([A-Z][a-z]{2} \d{1,2}, \d{4})")
ACCOUNT = re.compile(r"Account Number:\s*([A-Z0-9][A-Z0-9-]*\d)")
# Line breaks other than "\n" and the page break "\f" that str.splitlines()
# knows; a text with any of them is rebuilt with "\n" alone.
OTHER_BREAKS = "\r\x0b\x1c\x1d\x1e\x85\u2028\u2029"
SHORT_MONTHS = {name: number for number, name in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"], start=1)}
# Characters of the text read first for the letterhead (see _in_letterhead).
LETTERHEAD_HEAD = 2048

CONFIDENT = 0.95
UNCERTAIN = 0.6
# Amounts are read as floats: float() of the text without its commas is the
# nearest float to it, as whole cents / 100 is, and costs about half as much
# as int() of the cents and the division. Below LIMIT in size, the sum of
# the previous balance and the amount, less the balance, is off from the
# exact one by less than a millionth, so the balance reconciles exactly when
# that sum is within HALF_CENT of zero; larger amounts go by whole cents.
LIMIT = 1e9
HALF_CENT = 0.005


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
        found = PERIOD.match(text, at - len("Statement ")) if at >= len("Statement ") else None
        if found:
            return found
        at = text.find("Period:", at + 1)
    return None


def detect(full_text: str) -> float:
    # Words and phrases are looked for in the text as it is; only the line
    # patterns need line feeds for line breaks, and only texts with a word
    # of theirs get that copy. A phrase with a space is looked for after a
    # word of it: str's search crawls through the runs of spaces of a layout
    # text when the phrase has a space itself.
    score = 0.0
    # The name in capitals is looked for first: most texts do not show it,
    # and then there is no letterhead to read.
    word = full_text.find("CEDARMONT")
    at = _find_phrase(full_text, "CEDARMONT BROKERAGE", word)
    if at >= 0 and _in_letterhead(full_text, at + len("CEDARMONT BROKERAGE")):
        score += 0.45
    elif word >= 0 or _mentions_folded(full_text, b"cedarmont"):
        score += 0.1
    # The product name, the table header and the opening line all have
    # "Cash" in them: one search rules out all three on most other
    # institutions' statements.
    has_cash = "Cash" in full_text
    if (has_cash and "Management" in full_text and "Cash Management Account" in full_text
            and "Cash Activity" in full_text):
        score += 0.15
    has_header = has_cash and "Settle" in full_text
    has_opening = has_cash and "Opening" in full_text
    text = _lines(full_text) if has_header or has_opening else ""
    if has_header and TABLE_HEADER.search(text):
        score += 0.25
    if _period(full_text):
        score += 0.1
    if has_opening and OPENING_LINE.search(text):
        score += 0.05
    return round(min(score, 1.0), 2)


def _statement_date(text: str) -> dt.date:
    """strptime(text, "%b %d, %Y"), sooner for a plain ASCII date; anything
    else, errors included, is left to strptime."""
    month, day, year = text.split()
    number = SHORT_MONTHS.get(month)
    if number and text.isascii():
        try:
            return dt.date(int(year), number, int(day.rstrip(",")))
        except ValueError:
            pass
    return dt.datetime.strptime(text, "%b %d, %Y").date()


def _cents(text: str) -> int:
    # Always two decimals: the digits without the point are the cents.
    return int(text.replace(",", "").replace(".", ""))


def _exact_row(digits: str, debit: bool, balance_text: str, previous_text: str | None) -> tuple[float, float, bool]:
    """Amount, balance and whether the balance reconciles, worked out in
    whole cents, for amounts too large to be added up as floats; an amount
    that int() refuses or whose float overflows raises here as ever."""
    amount = _cents(digits)
    if debit:
        amount = -amount
    balance = _cents(balance_text)
    reconciled = previous_text is None or _cents(previous_text) + amount == balance
    return amount / 100, balance / 100, reconciled


def _split_activity(middle: str) -> tuple[str, str, bool]:
    """Activity and description; False when the activity is not a known one."""
    known = KNOWN_ACTIVITY.match(middle)
    if known:
        return known.group(1), middle[known.end(1):].strip(), True
    parts = WIDE_GAP.split(middle, maxsplit=1)
    if len(parts) == 2:
        return parts[0], parts[1].strip(), False
    return "", middle.strip(), False


def _described(middle: str) -> tuple[str, bool] | None:
    """The ledger description and whether the activity is a known one; None
    for the closing balance line."""
    activity, description, known = _split_activity(middle)
    if not activity and "Balance" in description:
        return None
    return (f"{activity} - {description}" if activity else description), known


def parse(full_text: str, source_file: str) -> dict:
    period = _period(full_text)
    start = _statement_date(period.group(1)) if period else None
    end = _statement_date(period.group(2)) if period else None
    account = ACCOUNT.search(full_text)

    transactions: list[dict] = []
    # The running balance and its text (None: there is none yet).
    previous_balance = 0.0
    previous_text: str | None = None
    low, high = -LIMIT, LIMIT
    # Many rows share their middle part: work each one out once.
    descriptions: dict[str, tuple[str, bool] | None] = {}
    # Many rows share a date: each is rewritten once.
    post_dates: dict[str, str] = {}
    for date, rest in DATED_LINE.findall(_lines(full_text)):
        # A row ends in two amounts: the transaction's and the cash balance.
        words = rest.rsplit(None, 2)
        amount_match = AMOUNT.fullmatch(words[1]) if len(words) == 3 else None
        if amount_match is None or not BALANCE.fullmatch(words[2]):
            opening = OPENING.fullmatch(rest)
            if opening:
                opening_balance = opening.group(1)
                _cents(opening_balance)  # raises where int() refuses the number, as ever
                previous_balance = float(opening_balance.replace(",", "")) + 0.0
                previous_text = opening_balance
            continue
        middle, _, balance_text = words
        open_paren, minus, digits = amount_match.groups()
        if middle in descriptions:
            described = descriptions[middle]
        else:
            described = descriptions[middle] = _described(middle)
        if described is None:
            continue
        description, known = described
        # "+ 0.0" and "0.0 -" turn -0.0 into 0.0, as 0 cents / 100 is.
        amount = float(digits.replace(",", ""))
        if open_paren or minus:
            amount = 0.0 - amount
        balance = float(balance_text.replace(",", "")) + 0.0
        if low < amount < high and low < balance < high and low < previous_balance < high:
            reconciled = previous_text is None or abs(previous_balance + amount - balance) < HALF_CENT
        else:
            amount, balance, reconciled = _exact_row(digits, bool(open_paren or minus), balance_text, previous_text)
        previous_balance, previous_text = balance, balance_text
        post_date = post_dates.get(date)
        if post_date is None:
            post_date = post_dates[date] = f"{date[6:]}-{date[:2]}-{date[3:5]}"
        record = {
            "post_date": post_date,
            "description": description,
            "amount": amount,
            "balance": balance,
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
