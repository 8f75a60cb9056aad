"""Fallback for statement layouts that no dedicated parser recognises.

Takes every line that starts with a date and ends in one or more amounts:
the text between them is the description, the first amount is the
transaction and a second one, when present, a running balance. The sign comes
from the amount's own marks (minus, parentheses, DR/CR) or, failing that, from
the running balance of the previous line. Every row is a guess, so rows carry
a low confidence and are always flagged for review.
"""

from __future__ import annotations

import datetime as dt
import re
from collections import Counter
from collections.abc import Callable

MONTHS = {name: number for number, name in enumerate(
    ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"], start=1)}
MONTH = (r"(?:January|February|March|April|May|June|July|August|September|October|November|December"
         r"|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept|Sep|Oct|Nov|Dec)\.?")
ISO = r"\d{4}-\d{2}-\d{2}"
MDY = r"\d{1,2}/\d{1,2}(?:/\d{2}(?:\d{2})?)?"
MON = rf"{MONTH} \d{{1,2}}(?:, \d{{4}})?"
DMY = rf"\d{{1,2}} {MONTH}(?: \d{{4}})?"
DATE = re.compile(rf"(?P<iso>{ISO})|(?P<mdy>{MDY})|(?P<mon>{MON})|(?P<dmy>{DMY})", re.IGNORECASE)
AMOUNT = r"\(?[-+]?\$?(?:\d{1,3}(?:,\d{3})*|\d+)\.\d{2}\)?-?(?:\s?(?:CR|DR))?"
AMOUNT_TOKEN = re.compile(r"^(\()?([-+])?\$?(\d{1,3}(?:,\d{3})*|\d+)\.(\d{2})(\))?(-)?(?:\s?(CR|DR))?$",
                          re.IGNORECASE)
TRAILING_AMOUNT = re.compile(rf"(?:^|\s)({AMOUNT})\s*$", re.IGNORECASE)
# An amount with no marks but a sign, as most rows end in.
PLAIN_AMOUNT = re.compile(r"([-+]?)(\d{1,3}(?:,\d{3})*|\d+)\.(\d{2})")
SKIP = re.compile(r"\b(beginning|ending|opening|closing|previous|new|starting)\s+balance\b"
                  r"|\bbalance\s+forward\b", re.IGNORECASE)
LETTER = re.compile(r"[^\W\d_]")
# A word of a period line, such as "Statement period: 01/01/2026 to 01/31/2026".
PERIOD_WORDS = re.compile(r"period|statement|through|from|to", re.IGNORECASE)
YEAR = re.compile(r"\b(?:19|20)\d{2}\b")
HAS_YEAR = re.compile(r"\d{4}|/\d{1,2}/\d{2}$")
ACCOUNT = re.compile(
    r"\b(?:account|acct|share draft|share savings|checking|savings)\s*(?:number|no\.?|#)?\s*:?\s*"
    r"([A-Z]*[\dX][\dX -]{2,}\d)", re.IGNORECASE)

ROW_CONFIDENCE = 0.3


def detect(full_text: str) -> float:
    """Never scored by the engine (it is the fallback); a low score that only
    says whether there is anything to read."""
    return 0.1 if next(_dated_lines(full_text.splitlines()), None) is not None else 0.0


def _year_hint(text: str) -> int | None:
    """The most frequent year in the text, for dates printed without one (a
    tie goes to the year that shows first); two-digit years of MM/DD/YY
    dates count when no four-digit year shows."""
    years = Counter(map(int, YEAR.findall(text)))
    if not years:
        years = Counter(2000 + int(y) for y in re.findall(r"\b\d{1,2}/\d{1,2}/(\d{2})\b", text))
    return years.most_common(1)[0][0] if years else None


def _fit_period(iso: str, date_text: str, start: str, end: str) -> str:
    """A date printed without a year takes the year that puts it inside the
    statement period (a period may span a new year)."""
    if not (start and end) or HAS_YEAR.search(date_text):
        return iso
    for year in sorted({int(start[:4]), int(end[:4])}):
        candidate = f"{year}{iso[4:]}"
        if start <= candidate <= end:
            return candidate
    return iso


def _to_iso(match: re.Match, year_hint: Callable[[], int | None]) -> str | None:
    try:
        if match.group("iso"):
            return dt.date.fromisoformat(match.group("iso")).isoformat()
        if match.group("mdy"):
            parts = [int(p) for p in match.group("mdy").split("/")]
            year = parts[2] if len(parts) == 3 else year_hint()
            if year is None:
                return None
            if year < 100:
                year += 2000
            return dt.date(year, parts[0], parts[1]).isoformat()
        words = (match.group("mon") or match.group("dmy")).replace(",", "").replace(".", "").split()
        month_word = next(w for w in words if w[:1].isalpha())
        numbers = [int(w) for w in words if w.isdigit()]
        day = numbers[0]
        year = numbers[1] if len(numbers) > 1 else year_hint()
        if year is None:
            return None
        return dt.date(year, MONTHS[month_word[:3].lower()], day).isoformat()
    except (ValueError, KeyError, StopIteration):
        return None


def _post_date(date_text: str, year_hint: Callable[[], int | None], start: str, end: str) -> str | None:
    """The ISO date of a row's date, fitted to the period; None when it has
    no year to go by or is no date."""
    # Most rows print MM/DD/YYYY, plain ASCII (of DATE's readings only
    # "mdy" has slashes): that form needs neither the date pattern's groups
    # nor the period, as it shows its year.
    if len(date_text) == 10 and date_text[2] == "/" == date_text[5] and date_text.isascii():
        if date_text[6:8] != "00":
            # A year of 100 or later is printed as it is: the ISO date is
            # the digits rearranged, if fromisoformat() takes it as a day.
            iso = f"{date_text[6:]}-{date_text[:2]}-{date_text[3:5]}"
            try:
                dt.date.fromisoformat(iso)
            except ValueError:
                return None
            return iso
        year = int(date_text[6:])
        try:
            return dt.date(year + 2000 if year < 100 else year, int(date_text[:2]), int(date_text[3:5])).isoformat()
        except ValueError:
            return None
    post_date = _to_iso(DATE.match(date_text), year_hint)
    return None if post_date is None else _fit_period(post_date, date_text, start, end)


def _amount(token: str) -> tuple[int, bool] | None:
    """The value in cents and whether the token itself says which way it goes."""
    m = AMOUNT_TOKEN.match(token)
    if not m:
        return None
    open_paren, sign, whole, cents, close_paren, trailing_minus, marker = m.groups()
    if bool(open_paren) != bool(close_paren):
        return None
    value = int(whole.replace(",", "") + cents)
    negative = bool(open_paren) or sign == "-" or bool(trailing_minus) or (marker or "").upper() == "DR"
    explicit = negative or sign == "+" or (marker or "").upper() == "CR"
    return (-value if negative else value), explicit


def _plain_amount(match: re.Match) -> tuple[int, bool]:
    """_amount() for a PLAIN_AMOUNT match."""
    sign, whole, cents = match.groups()
    value = int(whole.replace(",", "") + cents)
    return (-value if sign == "-" else value), sign != ""


def _leading_date(text: str) -> re.Match | None:
    """The date that the text starts with, when white space or the end
    follows it."""
    m = DATE.match(text)
    if m and (m.end() == len(text) or text[m.end()].isspace()):
        return m
    return None


def _dated_lines(lines: list[str]):
    """(date match, rest of the line, line) for the lines that start with a
    date, each line stripped."""
    for line in lines:
        stripped = line.strip()
        m = _leading_date(stripped)
        if m:
            yield m, stripped[m.end():].strip(), stripped


def _tail_start(rest: str) -> int:
    """Where a search for the trailing amount may start: the amount is the
    last word or the last two ("12.00 CR") and the match begins at the space
    before it, so there is no need to scan the description and the gap."""
    start = len(rest)
    for _ in range(2):
        head = rest[:start].rstrip()
        if not head:
            break
        start = len(head) - len(head.rsplit(None, 1)[-1])
    return max(start - 1, 0)


def _no_third_amount(head: str) -> bool:
    """Whether the text before two plain amounts cannot end in a third: one
    would end it in a digit, ")", "-", "CR" or "DR". Without one, the two
    plain words are all the amounts there are."""
    last = head[-1]
    return not (last.isdecimal() or last in ")-" or head[-2:].upper() in ("CR", "DR"))


def _split_row(rest: str) -> tuple[str, list[tuple[int, bool]]] | None:
    """Description and trailing amounts, or None when the line has none."""
    words = rest.rsplit(None, 2)
    first = PLAIN_AMOUNT.fullmatch(words[1]) if len(words) == 3 else None
    second = PLAIN_AMOUNT.fullmatch(words[2]) if first else None
    if second:
        head = words[0]
        if _no_third_amount(head):
            description = " ".join(head.split())
            if not LETTER.search(description):
                return None
            return description, [_plain_amount(first), _plain_amount(second)]
    amounts: list[tuple[int, bool]] = []
    while True:
        m = TRAILING_AMOUNT.search(rest, _tail_start(rest))
        parsed = _amount(m.group(1)) if m else None
        if parsed is None:
            break
        amounts.insert(0, parsed)
        rest = rest[:m.start()]
    description = " ".join(rest.split())
    if not amounts or not LETTER.search(description):
        return None
    return description, amounts


def _period(lines: list[str], year_hint: Callable[[], int | None]) -> tuple[str, str]:
    """The first two dates of the first line that has two and a word of a
    period."""
    for line in lines:
        if not PERIOD_WORDS.search(line):
            continue
        dates = [d for d in (_to_iso(m, year_hint) for m in DATE.finditer(line)) if d]
        if len(dates) >= 2:
            return dates[0], dates[1]
    return "", ""


def parse(full_text: str, source_file: str) -> dict:
    lines = full_text.splitlines()
    # The year hint takes a search of the whole text, and only dates printed
    # without a year need it: it is worked out when one first does.
    hint: list[int | None] = []

    def year_hint() -> int | None:
        if not hint:
            hint.append(_year_hint(full_text))
        return hint[0]

    start, end = _period(lines, year_hint)
    transactions: list[dict] = []
    undated = 0
    previous_balance: int | None = None
    # Many rows share a date: work each one out once (None: it has no year).
    post_dates: dict[str, str | None] = {}
    for date, rest, line in _dated_lines(lines):
        # Every skipped kind of line names a balance.
        if "balance" in line.lower() and SKIP.search(line):
            continue
        # A second date (posting after transaction date) is the one to keep.
        second = _leading_date(rest)
        if second:
            date, rest = second, rest[second.end():].strip()
        row = _split_row(rest)
        if row is None:
            continue
        description, amounts = row
        amount, explicit = amounts[0]
        balance = amounts[1][0] if len(amounts) > 1 else None
        date_text = date.group(0)
        if date_text in post_dates:
            post_date = post_dates[date_text]
        else:
            post_date = post_dates[date_text] = _post_date(date_text, year_hint, start, end)
        if post_date is None:
            undated += 1
            continue
        if not explicit and balance is not None and previous_balance is not None \
                and previous_balance - amount == balance:
            amount = -amount
        previous_balance = balance
        record = {
            "post_date": post_date,
            "description": description,
            "amount": amount / 100,
            "row_confidence": ROW_CONFIDENCE,
        }
        # The engine drops fallback balances; verifying with --parser reads them.
        if balance is not None:
            record["balance"] = balance / 100
        transactions.append(record)

    account = ACCOUNT.search(full_text)
    warnings = [f"Generic fallback read {len(transactions)} dated amount lines; check every row."]
    if undated:
        warnings.append(f"Skipped {undated} lines whose date has no year.")
    return {
        "statement_start": start,
        "statement_end": end,
        "account_number": account.group(1).strip() if account else "",
        "transactions": transactions,
        "warnings": warnings,
    }
