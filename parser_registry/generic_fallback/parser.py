"""Fallback for statement layouts that no dedicated parser recognises.

It reads a statement as most banks and card issuers print one:

- A transaction is a line that starts with a date and ends in one to three
  amounts; the text between them is the description. A card statement prints
  two dates (transaction and posting): the later one is the posting date,
  unless the headings name the posting (or booking) date first. A line right
  below, starting where the description starts and holding no amount,
  continues the description, even when it begins with a date-like word. A
  line there that holds amounts is a row of the same day (banks that print
  the date on a day's first row only); text lines above it belong to it when
  the statement's wrapped rows show their figures on their last line.
- Which amount is what comes from the column headings above the table
  ("Withdrawals", "Deposits", "Debit", "Credit", "Amount", "Balance"): each
  amount belongs to the heading its printed position is nearest to. Without
  headings, the last of two amounts is the running balance.
- The sign comes from the amount's column, its own marks (minus sign before
  or after, parentheses, DR or CR) or the section it stands in ("Payments and
  Credits", "Purchases"). On a card statement the printed sign is the
  issuer's: a purchase printed as 34.52 is money out, a payment printed as
  -50.00 money in.
- Where a running balance is printed, the change from the balance before
  gives each row's sign and checks its amount. Where none is printed, the
  opening balance and the rows must give the closing balance.
- Dates without a year take the year that puts them inside the statement
  period, also across a new year.

Every row is a guess at an unknown layout and is flagged for review, but the
rows say how sure they are: `row_confidence` and `review_reason` are, per
row, 0.9 "balance_checked" (its amount follows from the running balance),
0.8 "totals_checked" (no running balance, but the rows add up to the closing
balance), 0.3 "unknown_template" (nothing to check it against) or 0.1
"balance_does_not_follow" (the running balance says otherwise: look at this
one). Figures that do not add up also go to the file's warnings.
"""

from __future__ import annotations

import datetime as dt
import re
from collections import Counter

# ---------------------------------------------------------------------------
# Dates

MONTHS = {name: number for number, name in enumerate(
    ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"], start=1)}
# A month's name or its abbreviation (the first three letters say which).
MONTH = (r"(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?"
         r"|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?")
# One date in any of the common forms; the groups say which form.
DATE_FORMS = (rf"(?P<iso>\d{{4}}[-/]\d{{1,2}}[-/]\d{{1,2}})"
              rf"|(?P<num>\d{{1,2}}/\d{{1,2}}(?:/\d{{2}}(?:\d{{2}})?)?|\d{{1,2}}[.-]\d{{1,2}}[.-]\d{{2}}(?:\d{{2}})?)"
              rf"|(?P<md>{MONTH} \d{{1,2}}(?:,? \d{{4}})?)"
              rf"|(?P<dm>\d{{1,2}}[ -]{MONTH}(?: \d{{4}}|-\d{{2}}(?:\d{{2}})?)?)")
DATE = re.compile(DATE_FORMS, re.IGNORECASE)
# The same for ASCII text in lower case: it finds the same dates, faster (re
# cannot skip ahead to a word's first letter when case does not count).
DATE_IN_LOWER_CASE = re.compile(DATE_FORMS)
# What may stand between the two dates of a statement period
# ("Statement Period: 12/15/2025 through 01/14/2026").
RANGE_WORDS = ("-", "–", "to", "through", "thru", "until")
# Whole words, searched through `_words` (no leading \b here: it keeps re from
# skipping ahead to the words' first letters).
PERIOD_WORDS = re.compile(r"(?:period|statement|from|billing|cycle|closing)\b")
# A numeric date that can only be day first, and one that can only be month
# first; with dots only a whole date ("15.01.2026"), as "15.01" may be money.
# These and YEAR search whole texts, so each starts with a digit and looks
# behind only after it ("no digit before the first one"): a leading
# look-behind or \b keeps re from skipping ahead to digits.
DAY_FIRST = re.compile(r"(?:1[3-9]|2\d|3[01])(?<!\d\d\d)(?:/(?:0?[1-9]|1[0-2])(?!\d)|\.(?:0?[1-9]|1[0-2])\.\d\d)")
# The month is one digit, "0" and one, or "1" and one of 0 to 2.
MONTH_FIRST = re.compile(r"[0-9](?<!\d[0-9])(?:(?<=0)[1-9]|(?<=[1-9])|(?<=1)[0-2])"
                         r"(?:/(?:1[3-9]|2\d|3[01])(?!\d)|\.(?:1[3-9]|2\d|3[01])\.\d\d)")
YEAR = re.compile(r"(?:19|20)\d{2}(?<!\w....)\b")
ISO_PARTS = re.compile(r"[-/]")
NUMERIC_PARTS = re.compile(r"[/.-]")
TOP_LINES = 40

# ---------------------------------------------------------------------------
# Amounts: "1,234.56", "-12.00", "12.00-", "(12.00)", "$12.00", "12.00 CR", "+3.10"

AMOUNT = re.compile(r"(\()?([-+])?\$?(\d{1,3}(?:,\d{3})+|\d+)\.(\d{2})(\))?(-)?(?: ?(CR|DR)\b)?", re.IGNORECASE)
LETTER = re.compile(r"[^\W\d_]")

# Lines that carry the opening or closing balance rather than a transaction.
OPENING = re.compile(r"\b(?:opening|beginning|previous|starting|prior)\s+balance\b"
                     r"|\bbalance\s+(?:brought\s+)?forward\b|\bbalance\s+b/f\b", re.IGNORECASE)
CLOSING = re.compile(r"\b(?:closing|ending|new|final)\s+balance\b"
                     r"|\bbalance\s+carried\s+forward\b|\bbalance\s+c/f\b", re.IGNORECASE)

# Column headings and what an amount under each of them is.
HEADING_FORMS = (
    r"(?P<debit>withdrawals?(?:/debits?)?|debits?|paid out|money out|payments out|charges|subtractions)"
    r"|(?P<credit>deposits?(?:/credits?)?|credits?|paid in|money in|additions|receipts)"
    r"|(?P<balance>balance)|(?P<amount>amount)")
HEADING = re.compile(HEADING_FORMS, re.IGNORECASE)
HEADING_IN_LOWER_CASE = re.compile(HEADING_FORMS)  # for ASCII lines in lower case, as DATE_IN_LOWER_CASE
# Words of a table heading besides the amount columns.
TABLE_WORD_FORMS = (r"\b(?:date|description|details|transaction|activity|posted|booking|text|narrative"
                    r"|particulars)\b")
TABLE_WORDS = re.compile(TABLE_WORD_FORMS, re.IGNORECASE)
TABLE_WORDS_IN_LOWER_CASE = re.compile(TABLE_WORD_FORMS)  # for ASCII lines in lower case
# Date column headings: one that names the posting date ahead of the other
# date column says the first date of a row is the posting date.
POST_DATE_WORDS = re.compile(r"\b(?:post(?:ed|ing)?|booking|book|entry)\b", re.IGNORECASE)
OTHER_DATE_WORDS = re.compile(r"\b(?:trans(?:action)?|value|effective)\b", re.IGNORECASE)
# A title that starts a list of both directions ("Transactions (continued)").
NEUTRAL_SECTION = re.compile(r"\b(?:transactions|activity)\b", re.IGNORECASE)
# Section headings that say which way the amounts under them go.
# Plural "credits": "Credit Union" in a letterhead is no section.
SECTION_IN = re.compile(r"\b(?:deposits?|credits|additions|refunds?|interest paid|interest earned)\b",
                        re.IGNORECASE)
SECTION_OUT = re.compile(r"\b(?:purchases?|withdrawals?|debits?|fees?|interest charged?|charges|checks paid"
                         r"|subtractions|cash advances?)\b", re.IGNORECASE)
# A card statement's payments section, whichever way its sign is printed.
CARD_PAYMENTS = re.compile(r"\bpayments\b", re.IGNORECASE)
# What every card statement prints and other statements do not.
CARD_WORDS = ("minimum payment", "credit limit", "available credit")

# Account numbers: a masked card number, "ending in 1234", or a number after
# a word that names it.
# Written to start with the mask character, not the look-behind, so that re
# skips ahead to candidates instead of trying every position of the text.
MASKED_CARD = re.compile(r"[Xx*•](?<![\w*•][Xx*•])"
                         r"(?:[Xx*•]{3}[ -]?(?:[Xx*•]{4}[ -]?){2}\d{4}|[Xx*•]{7,11}\d{4})(?!\d)")
ENDING_IN = re.compile(r"\bending\s+(?:in\s+)?(?:[Xx*•]+[ -]?)?(\d{4})\b", re.IGNORECASE)
ACCOUNT_WORDS = re.compile(r"(?:account|acct|a/c|share draft|share savings|checking|savings)\b")  # see _words
# Each run of blanks is read by one \s* (three in a row took cubic time to
# give up on a long run).
ACCOUNT = re.compile(
    r"\b(?:account|acct|a/c|share draft|share savings|checking|savings)\.?"
    r"\s*(?:(?:number|num|no\.?|#)\s*)?(?:[:#]\s*)?"
    r"((?:[A-Z]{1,4}-)?[\dXx*][\dXx*-]*(?: [\dXx*][\dXx*-]*)*)", re.IGNORECASE)

# Per-row confidence and reasons (the engine flags every fallback row).
CHECKED = (0.9, "balance_checked")
TOTALS_CHECKED = (0.8, "totals_checked")
UNCHECKED = (0.3, "unknown_template")
NOT_FOLLOWING = (0.1, "balance_does_not_follow")


def detect(full_text: str) -> float:
    """Never scored by the engine (it is the fallback); a low score that only
    says whether there is anything to read."""
    for line in full_text.splitlines():
        stripped = line.strip()
        if _leading_date(stripped) and AMOUNT.search(stripped):
            return 0.1
    return 0.0


# ---------------------------------------------------------------------------
# Reading dates


def _words(pattern: re.Pattern, text: str):
    """The matches of `pattern` (words that start with a letter) that start a
    word: what a leading word boundary would find, found faster."""
    at = 0
    while (m := pattern.search(text, at)) is not None:
        before = text[m.start() - 1] if m.start() else " "
        if before.isalnum() or before == "_":
            at = m.start() + 1  # inside a word: a word may still start further on
            continue
        yield m
        at = m.end()


def _leading_date(text: str) -> re.Match | None:
    """The date the text starts with, when white space or the end follows."""
    m = DATE.match(text)
    if m and (m.end() == len(text) or text[m.end()].isspace()):
        return m
    return None


def _date_range(text: str) -> tuple[re.Match, re.Match] | None:
    """The first two dates in the text with only a dash or a word such as
    "to" or "through" between them."""
    previous = None
    for m in (DATE_IN_LOWER_CASE.finditer(text) if text.isascii() and text.islower() else DATE.finditer(text)):
        if m.start() and (text[m.start() - 1].isalnum() or text[m.start() - 1] == "/"):
            continue
        if m.end() < len(text) and (text[m.end()].isalnum() or text[m.end()] == "/"):
            continue
        if previous is not None:
            between = text[previous.end():m.start()]
            word = between.strip()
            # A word needs blanks around it; a dash does not.
            if word in RANGE_WORDS and (not word.isalpha() or between[0].isspace() and between[-1].isspace()):
                return previous, m
        previous = m
    return None


class Dates:
    """Turns a statement's dates into ISO text: the order of numeric dates
    (month first unless a first number above 12 says otherwise) and, for
    dates without a year, the statement period or the most frequent year."""

    def __init__(self, text: str, lower: str):
        self._text = text
        self._day_first: bool | None = None  # worked out at the first numeric date
        self._hint: list[int | None] = []
        self.start, self.end = self._period(lower)
        self._cache: dict[str, str | None] = {}

    def day_first(self) -> bool:
        """Whether numeric dates put the day first: only when some first
        number is above 12 and no second one is."""
        if self._day_first is None:
            # Most statements show a month-first date early; only those that
            # do not are searched through for a day-first one.
            self._day_first = MONTH_FIRST.search(self._text) is None and DAY_FIRST.search(self._text) is not None
        return self._day_first

    def year_hint(self) -> int | None:
        if not self._hint:
            years = Counter(map(int, YEAR.findall(self._text)))
            self._hint.append(years.most_common(1)[0][0] if years else None)
        return self._hint[0]

    def _parts(self, m: re.Match) -> tuple[int | None, int, int] | None:
        """(year or None, month, day) of a date match."""
        text = m.group(0)
        if m.group("iso"):
            y, mo, d = ISO_PARTS.split(text)
            return int(y), int(mo), int(d)
        if m.group("num"):
            parts = [int(p) for p in NUMERIC_PARTS.split(text)]
            month, day = (parts[1], parts[0]) if self.day_first() else (parts[0], parts[1])
            year = parts[2] if len(parts) == 3 else None
            if year is not None and year < 100:
                year += 2000
            return year, month, day
        words = text.replace(",", " ").replace(".", " ").replace("-", " ").split()
        month_word = next(w for w in words if w[:1].isalpha())
        numbers = [int(w) for w in words if w.isdigit()]
        year = numbers[1] if len(numbers) > 1 else None
        if year is not None and year < 100:
            year += 2000
        return year, MONTHS[month_word[:3].lower()], numbers[0]

    def _period(self, lower: str) -> tuple[dt.date | None, dt.date | None]:
        """The first date range on a line that names a period, else the first
        date range near the top; a side printed without a year takes the
        other's."""
        chosen = None
        # Only the lines that name a period, and the top of the first page,
        # are searched, in lower case (dates read the same).
        for word in _words(PERIOD_WORDS, lower):
            line_start = lower.rfind("\n", 0, word.start()) + 1
            line_end = lower.find("\n", word.end())
            chosen = _date_range(lower[line_start:line_end if line_end >= 0 else len(lower)])
            if chosen:
                break
        if chosen is None:
            chosen = _date_range("\n".join(lower.split("\n", TOP_LINES)[:TOP_LINES]))
        if chosen is None:
            return None, None
        first, second = (self._parts(m) for m in chosen)
        try:
            if second[0] is None:
                second = (first[0] or self.year_hint(), second[1], second[2])
            if second[0] is None:
                return None, None
            end = dt.date(*second)
            start = dt.date(first[0] or end.year, first[1], first[2])
            if first[0] is None and start > end:
                start = start.replace(year=end.year - 1)
        except (ValueError, TypeError):
            return None, None
        return (start, end) if start <= end else (None, None)

    def iso(self, m: re.Match) -> str | None:
        """The ISO date of a date match; None when it is no date or has no
        year to go by."""
        text = m.group(0)
        if text in self._cache:
            return self._cache[text]
        result = None
        try:
            year, month, day = self._parts(m)
            if year is not None:
                result = dt.date(year, month, day).isoformat()
            elif self.start is not None:
                # The year that puts the date inside the period, or nearest to it.
                # A card's transaction date may fall in the year before.
                candidates = [dt.date(y, month, day) for y in range(self.start.year - 1, self.end.year + 1)
                              if _valid(y, month, day)]
                if candidates:
                    result = min(candidates, key=self._distance).isoformat()
            elif self.year_hint() is not None:
                result = dt.date(self.year_hint(), month, day).isoformat()
        except (ValueError, KeyError, StopIteration, IndexError):
            result = None
        self._cache[text] = result
        return result

    def _distance(self, day: dt.date) -> int:
        if day < self.start:
            return (self.start - day).days
        if day > self.end:
            return (day - self.end).days
        return 0


def _valid(year: int, month: int, day: int) -> bool:
    try:
        dt.date(year, month, day)
    except ValueError:
        return False
    return True


# ---------------------------------------------------------------------------
# Reading amounts


def _amount(m: re.Match) -> tuple[int, int] | None:
    """(value in cents, mark) of an AMOUNT match: mark -1 for a minus sign
    or parentheses, +1 for a plus sign, -2 for DR, +2 for CR, 0 for none;
    None for unbalanced parentheses."""
    open_paren, sign, whole, cents, close_paren, trailing_minus, marker = m.groups()
    if bool(open_paren) != bool(close_paren):
        return None
    value = int(whole.replace(",", "") + cents)
    marker = (marker or "").upper()
    if marker:
        return value, 2 if marker == "CR" else -2
    if open_paren or sign == "-" or trailing_minus:
        return value, -1
    return value, 1 if sign == "+" else 0


def _trailing_amounts(line: str, begin: int) -> list[tuple[int, int, int, int]]:
    """The amounts that end the line, from `begin` on, each as (start, end,
    cents, mark), at most three, separated from each other and from the text
    before them by blanks. Read word by word from the end."""
    found: list[tuple[int, int, int, int]] = []
    end = len(line.rstrip())
    while end > begin and len(found) < 3:
        last = line[end - 1]
        if not (last.isdigit() or last in ")-Rr"):
            break  # a word of the description
        # rfind gives -1 or a place from `begin` on: 0 means `begin`.
        start = line.rfind(" ", begin, end) + 1 or begin
        if end - start == 2 and last in "Rr" and start - 1 > begin:
            # "12.00 CR": the marker is a word of its own.
            start = line.rfind(" ", begin, start - 1) + 1 or begin
        sign = line[start]
        digits_at = start + 1 if sign == "-" or sign == "+" else start
        whole = line[digits_at:end - 3].replace(",", "")
        # Digits first: a word of one digit at the start of the line has no
        # third character from the end. Decimal digits: int() takes no "²".
        if whole.isdecimal() and line[end - 3] == "." and line[end - 2:end].isdecimal():
            # The usual "1,234.56" or "-1,234.56", read without the pattern.
            found.append((start, end, int(whole + line[end - 2:end]),
                          -1 if sign == "-" else 1 if sign == "+" else 0))
        else:
            m = AMOUNT.fullmatch(line, start, end)
            parsed = _amount(m) if m else None
            if parsed is None:
                break
            found.append((start, end, parsed[0], parsed[1]))
        end = begin + len(line[begin:start].rstrip())
    found.reverse()
    return found


def _money(cents: int) -> str:
    whole, frac = divmod(abs(cents), 100)
    return f"{'-' if cents < 0 else ''}{whole:,}.{frac:02d}"


def _balance_after(line: str, m: re.Match) -> int | None:
    """The signed amount that first follows a balance phrase on its line."""
    after = AMOUNT.search(line, m.end())
    parsed = _amount(after) if after else None
    if parsed is None:
        return None
    value, mark = parsed
    return -value if mark < 0 else value


def _sign(kind: str, mark: int, section: int, is_card: bool) -> int:
    """The ledger sign of a transaction amount (credit +1, debit -1) from its
    column, its mark, the section it stands in and the kind of statement."""
    if kind == "debit":
        return -1
    if kind == "credit":
        return 1
    if mark in (2, -2):
        return mark // 2
    if mark:
        # A card issuer prints a payment as negative and a purchase as positive.
        return -mark if is_card else mark
    return section or (-1 if is_card else 1)


# ---------------------------------------------------------------------------
# Columns


def _headings(line: str) -> list[tuple[int, int, str]] | None:
    """The amount columns of a heading line as (start, end, kind), or None
    when the line is no table heading."""
    lower = line.lower() if line.isascii() else None
    # Most lines that come here are no table heading: the table's other
    # words are looked for first.
    if not (TABLE_WORDS.search(line) if lower is None else TABLE_WORDS_IN_LOWER_CASE.search(lower)):
        return None
    columns = []
    for m in HEADING.finditer(line) if lower is None else HEADING_IN_LOWER_CASE.finditer(lower):
        # Whole words only ("Credits", not "Accredited").
        if (m.start() > 0 and line[m.start() - 1].isalpha()) or (m.end() < len(line) and line[m.end()].isalpha()):
            continue
        columns.append((m.start(), m.end(), m.lastgroup))
    return columns or None


def _in_columns(amounts: list[tuple[int, int, int, int]], columns) -> list[tuple[int, int, int, int]]:
    """The amounts without those that end left of every amount column: a
    figure in the description ("Card payment Migros 12.01")."""
    if columns and len(amounts) > 1 and amounts[0][1] < columns[0][0] - 1:
        left = columns[0][0] - 1
        amounts = [a for a in amounts if a[1] >= left] or amounts[-1:]
    return amounts


def _kinds(amounts: list[tuple[int, int, int, int]], columns, cache: dict) -> list[str]:
    """What each amount of a row is: the column heading nearest its printed
    position, or by count when there are no headings or they do not tell.
    Rows of a table share positions, so each is worked out once (`cache`,
    cleared for new headings)."""
    if not columns:
        return _work_out_kinds(amounts, columns)
    key = (len(amounts), amounts[0][0], amounts[0][1], amounts[-1][0], amounts[-1][1])
    kinds = cache.get(key)
    if kinds is None:
        kinds = cache[key] = _work_out_kinds(amounts, columns)
    return kinds


def _work_out_kinds(amounts, columns) -> list[str]:
    if columns:
        kinds = []
        for start, end, _, _ in amounts:
            def distance(column):
                gap = max(start, column[0]) - min(end, column[1])
                return max(gap, 0), abs(end - column[1])
            kinds.append(min(columns, key=distance)[2])
        if len(set(kinds)) == len(kinds) and kinds != ["balance"] * len(kinds):
            return kinds
    if len(amounts) == 1:
        return ["amount"]
    return ["amount"] * (len(amounts) - 1) + ["balance"]


# ---------------------------------------------------------------------------
# The statement


def _account_number(text: str, lower: str) -> str:
    """The account number as printed; `lower` is the text in lower case."""
    masked = MASKED_CARD.search(text) if "XXXX" in text or "xxxx" in text or "****" in text \
        or "••••" in text else None
    if masked:
        return masked.group(0)
    ending = ENDING_IN.search(text) if "ending" in lower else None
    if ending:
        return ending.group(1)
    # Only the lines that name an account are searched (the case-blind
    # pattern is slow over a whole text).
    same_places = len(lower) == len(text)
    for word in _words(ACCOUNT_WORDS, lower):
        line_start = lower.rfind("\n", 0, word.start()) + 1
        line_end = lower.find("\n", word.end())
        line = (text if same_places else lower)[line_start:line_end if line_end >= 0 else len(lower)]
        for m in ACCOUNT.finditer(line, word.start() - line_start):
            number = m.group(1).rstrip("-")
            after = m.end(1)
            # A group run into a date or a figure is not part of the number.
            if after < len(line) and line[after] in "/.,:" and " " in number:
                number = number.rsplit(" ", 1)[0]
            if sum(c.isdigit() for c in number) >= 4:
                return number
    return ""


def parse(full_text: str, source_file: str) -> dict:
    lower = full_text.lower()
    dates = Dates(full_text, lower)
    is_card = any(words in lower for words in CARD_WORDS)
    rows: list[dict] = []
    undated = 0
    opening: int | None = None
    closing: int | None = None
    columns = None
    post_first = False  # the date headings put the posting date first
    section = 0  # the sign that the current section heading gives, 0 for none
    last_row: dict | None = None  # the row a continuation line may belong to
    # Text lines below a row that already has its figures: they continue it,
    # or begin the next row when that row's figures come on its last line.
    pending: list[str] = []
    # How wrapped rows of this statement show their figures: [on the first
    # line, on the last line], counted where a row tells.
    figures = [0, 0]
    kinds_cache: dict = {}
    for line in full_text.splitlines():
        stripped = line.strip()
        if not stripped:
            continue
        indent = len(line) - len(line.lstrip())
        date = _leading_date(stripped) if stripped[0].isdigit() or stripped[:3].lower() in MONTHS else None
        if date is not None and last_row is not None and indent > last_row["date_at"] + 2 \
                and abs(indent - last_row["column"]) <= 2:
            date = None  # a description line that begins with a date-like word
        if "alance" in stripped or "ALANCE" in stripped or "orward" in stripped or "ORWARD" in stripped \
                or "/f" in stripped or "/F" in stripped:
            o = OPENING.search(line)
            c = CLOSING.search(line)
            if o and opening is None:
                opening = _balance_after(line, o)
            if c:
                # The last one printed counts ("carried forward" ends each page).
                figure = _balance_after(line, c)
                closing = closing if figure is None else figure
            if o or c:
                _flush(last_row, pending, figures)
                last_row = None
                continue
        if date is None:
            amounts = _trailing_amounts(line, indent)
            if columns and len(amounts) > 1:
                amounts = _in_columns(amounts, columns)
            # A line below a row that starts where its description starts
            # continues the description; a row still without figures takes
            # them from there.
            if last_row is not None and abs(indent - last_row["column"]) <= 2 and last_row["continued"] < 3 \
                    and (not amounts or last_row["cents"] is None):
                text = " ".join(line[indent:amounts[0][0] if amounts else len(line)].split())
                last_row["continued"] += 1
                if last_row["cents"] is not None:
                    if text:
                        pending.append(text)
                    continue
                if text:
                    last_row["description"] += " " + text
                if amounts:
                    figures[1] += 1
                    _read_amounts(last_row, amounts, columns, section, is_card, kinds_cache)
                    rows.append(last_row)
                continue
            # A row without a date of its own below another one (the date
            # printed on a day's first row only) takes that row's date.
            if amounts and last_row is not None and abs(indent - last_row["column"]) <= 2:
                description = " ".join(line[indent:amounts[0][0]].split())
                # Its words may all be on the lines above ("88123  261.39").
                if (pending or LETTER.search(description)) and description[:5].lower() != "total":
                    row = dict(last_row, description=description, continued=0, lead=pending, above=last_row)
                    pending = []
                    _read_amounts(row, amounts, columns, section, is_card, kinds_cache)
                    rows.append(row)
                    last_row = row
                    continue
            _flush(last_row, pending, figures)
            if not amounts:
                heading = _headings(line)
                if heading:
                    columns = heading
                    kinds_cache.clear()
                    post = POST_DATE_WORDS.search(line)
                    other = OTHER_DATE_WORDS.search(line)
                    post_first = bool(post and other and post.start() < other.start())
                elif len(stripped.split()) <= 6 and not any(map(str.isdigit, stripped)):
                    # A section heading turns the sign of what follows.
                    if is_card and CARD_PAYMENTS.search(stripped):
                        section = 1
                    elif SECTION_OUT.search(stripped):
                        section = -1
                    elif SECTION_IN.search(stripped):
                        section = 1
                    elif NEUTRAL_SECTION.search(stripped):
                        section = 0
            last_row = None
            continue
        if pending:
            _flush(last_row, pending, figures)
        # A second date (transaction and posting date): the later is the
        # posting date, unless the headings put the posting date first.
        rest_at = indent + date.end()
        rest = line[rest_at:]
        post_date = dates.iso(date)
        after = rest.lstrip()
        if date.group("dm") and post_date is not None and after[:2].isdigit() and after[2:3] in (" ", "") \
                and dates.start is not None and int(after[:2]) in (dates.start.year % 100, dates.end.year % 100):
            # "05 Jan 26": a two-digit year of the period after the day and month.
            post_date = f"{2000 + int(after[:2])}{post_date[4:]}"
            rest_at += len(rest) - len(after) + 2
            rest = line[rest_at:]
            after = rest.lstrip()
        second = _leading_date(after) if after[:1].isdigit() or after[:3].lower() in MONTHS else None
        if second:
            other = dates.iso(second)
            rest_at += len(rest) - len(after) + second.end()
            if other is not None and (post_date is None or other > post_date and not post_first):
                post_date = other
            rest = line[rest_at:]
            after = rest.lstrip()
        column = rest_at + len(rest) - len(after)  # where the description starts
        amounts = _trailing_amounts(line, rest_at)
        if columns and len(amounts) > 1:
            amounts = _in_columns(amounts, columns)
        description = " ".join(line[rest_at:amounts[0][0] if amounts else len(line)].split())
        last_row = None
        # (A first letter saves the pattern most of the time.)
        if not (description[:1].isalpha() or LETTER.search(description)) or description[:5].lower() == "total":
            continue
        if post_date is None:
            undated += bool(amounts)
            continue
        last_row = {"post_date": post_date, "description": description, "cents": None, "sign": 0,
                    "balance": None, "column": column, "date_at": indent, "continued": 0}
        if amounts:
            _read_amounts(last_row, amounts, columns, section, is_card, kinds_cache)
            rows.append(last_row)
    _flush(last_row, pending, figures)

    # The first lines of a row without a date go with the row below them when
    # this statement's wrapped rows show their figures on their last line.
    figures_last = figures[1] > figures[0]
    for row in rows:
        lead = row.get("lead")
        if lead:
            if figures_last:
                row["description"] = " ".join(lead) + " " + row["description"]
            else:
                row["above"]["description"] += " " + " ".join(lead)
    warnings = [f"Generic fallback read {len(rows)} dated amount lines; check every row."]
    if undated:
        warnings.append(f"Skipped {undated} lines whose date has no year.")
    warnings += _check_balances(rows, opening, closing, is_card)

    transactions = []
    for row in rows:
        record = {
            "post_date": row["post_date"],
            "description": row["description"],
            "amount": row["sign"] * row["cents"] / 100,
            "row_confidence": row["check"][0],
            "review_reason": row["check"][1],
        }
        # The engine drops fallback balances; verifying with --parser reads them.
        if row["balance"] is not None:
            record["balance"] = row["balance"] / 100
        transactions.append(record)
    return {
        "statement_start": dates.start.isoformat() if dates.start else "",
        "statement_end": dates.end.isoformat() if dates.end else "",
        "account_number": _account_number(full_text, lower),
        "transactions": transactions,
        "warnings": warnings,
    }


def _flush(row: dict | None, pending: list[str], figures: list[int]) -> None:
    """Text lines held below a row that nothing followed with figures: they
    continue that row's description, the figures on its first line."""
    if pending:
        row["description"] += " " + " ".join(pending)
        figures[0] += 1
        pending.clear()


def _read_amounts(row: dict, amounts, columns, section: int, is_card: bool, kinds_cache: dict) -> None:
    """Sets the row's amount (unsigned cents), sign and balance from the
    amounts that end its line."""
    cents = balance = None
    sign = 0
    kinds = _kinds(amounts, columns, kinds_cache) if len(amounts) > 1 or columns else ("amount",)
    for (_, _, value, mark), kind in zip(amounts, kinds):
        if kind == "balance":
            balance = -value if mark < 0 else value
        elif cents is None or kind != "amount":
            cents = value
            sign = _sign(kind, mark, section, is_card)
    if cents is None:  # a balance alone: no transaction to read
        cents, sign = 0, 1
    row["cents"], row["sign"], row["balance"] = cents, sign, balance


def _check_balances(rows: list[dict], opening: int | None, closing: int | None, is_card: bool) -> list[str]:
    """Signs and checks each row against the running balance, sets each row's
    ("check") confidence and reason, and returns the warnings."""
    # On a card the balance is what is owed: money out raises it.
    owed = -1 if is_card else 1
    previous = opening
    group: list[dict] = []  # rows since the last printed balance
    not_following = 0
    for row in rows:
        row["check"] = UNCHECKED
        group.append(row)
        if row["balance"] is None:
            continue
        if previous is not None:
            change = (row["balance"] - previous) * owed
            if len(group) == 1 and abs(change) == row["cents"]:
                # The balance gives the sign.
                row["sign"] = 1 if change > 0 else -1 if change < 0 else row["sign"]
                row["check"] = CHECKED
            elif sum(r["sign"] * r["cents"] for r in group) == change:
                for r in group:
                    r["check"] = CHECKED
            else:
                for r in group:
                    r["check"] = NOT_FOLLOWING
                not_following += len(group)
        previous = row["balance"]
        group = []

    warnings = []
    if not_following:
        warnings.append(f"Rows whose amount does not follow from the running balance: {not_following} "
                        f"(review_reason balance_does_not_follow).")
    if opening is not None and closing is not None:
        total = opening + owed * sum(r["sign"] * r["cents"] for r in rows)
        if total != closing:
            warnings.append(f"Balances do not add up: the opening balance {_money(opening)} and the rows "
                            f"give {_money(total)}, but the closing balance is {_money(closing)}.")
        elif rows and all(r["balance"] is None for r in rows):
            for r in rows:
                r["check"] = TOTALS_CHECKED
    return warnings
