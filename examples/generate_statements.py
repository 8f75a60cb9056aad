#!/usr/bin/python3
"""Writes the bundled sample statements (text PDFs) into examples/statements/.

Four fictional institutions, four layouts:

  Alderbrook Bank          Everyday Checking        running balance, withdrawals/deposits columns
  Birchline Card Services  Birchline Rewards Card   charges and payments, no balance per row
  Cedarmont Brokerage      Cash Management Account  cash activity with a running cash balance
  Driftwood Community CU   Share Draft account      a layout no dedicated plug-in reads

Everything is deterministic: the data comes from fixed seeds and the PDFs are
written with reportlab's invariant mode, so re-running gives identical bytes.
The builders and renderers are importable; bench/make_corpus.py reuses them.

Usage: /usr/bin/python3 examples/generate_statements.py [OUTPUT_DIR]
"""

from __future__ import annotations

import calendar
import datetime as dt
import os
import random
import sys
from dataclasses import dataclass, field

from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

PAGE_WIDTH, PAGE_HEIGHT = letter
LEFT = 54
RIGHT = PAGE_WIDTH - 54

# The standard fonts carry WinAnsi encoding, which covers the accented merchant
# names and needs no font file, so the output does not depend on the machine.
FONT = "Helvetica"
FONT_BOLD = "Helvetica-Bold"


@dataclass
class Txn:
    """One statement line. `cents` uses the ledger's sign: credit positive."""

    date: dt.date
    description: str
    cents: int
    memo: str = ""  # printed on a second line under the description
    trans_date: dt.date | None = None  # card layout: the day of the purchase
    kind: str = ""  # brokerage activity ("Dividend"); card section


@dataclass
class Statement:
    layout: str  # "checking", "card", "brokerage" or "credit_union"
    account_number: str
    holder: str
    start: dt.date
    end: dt.date
    opening_cents: int  # opening balance (card: previous balance owed)
    transactions: list[Txn]
    pending: list[Txn] = field(default_factory=list)  # checking only
    rows_per_page: int = 18
    row_step: float = 13  # points between table rows; the bench corpus packs them tighter


# ---------------------------------------------------------------------------
# Formatting


def money(cents: int, plus: bool = False, dollar: bool = False) -> str:
    """1234567 -> "12,345.67"; a minus sign for negative values."""
    sign = "-" if cents < 0 else ("+" if plus else "")
    whole, frac = divmod(abs(cents), 100)
    return f"{sign}{'$' if dollar else ''}{whole:,}.{frac:02d}"


def paren_money(cents: int) -> str:
    """Brokerage style: negative amounts in parentheses."""
    text = money(abs(cents))
    return f"({text})" if cents < 0 else text


def long_date(day: dt.date) -> str:
    return f"{calendar.month_name[day.month]} {day.day}, {day.year}"


def short_long(day: dt.date) -> str:
    return f"{calendar.month_abbr[day.month]} {day.day}, {day.year}"


def short_month_date(day: dt.date) -> str:
    return f"{calendar.month_abbr[day.month]} {day.day:02d}"


# ---------------------------------------------------------------------------
# Data builders. Each returns a Statement with transactions in statement order.


def _days(start: dt.date, end: dt.date) -> list[dt.date]:
    return [start + dt.timedelta(days=i) for i in range((end - start).days + 1)]


def _business_day_on_or_before(day: dt.date) -> dt.date:
    while day.weekday() >= 5:
        day -= dt.timedelta(days=1)
    return day


def _cents(rng: random.Random, low: float, high: float) -> int:
    return rng.randint(int(low * 100), int(high * 100))


def _opening_for(rng: random.Random, txns: list[Txn], opening_cents: int | None) -> int:
    """The given opening balance, or one that keeps the running balance above
    a few hundred dollars (the bench corpus passes None)."""
    if opening_cents is not None:
        return opening_cents
    running = lowest = 0
    for t in txns:
        running += t.cents
        lowest = min(lowest, running)
    return -lowest + _cents(rng, 300, 4000)


CHECKING_MERCHANTS = [
    ("CARD PURCHASE CAFÉ FAÇADE PORTLAND OR", 4.5, 18),
    ("CARD PURCHASE MÜLLER BÄCKEREI SEATTLE WA", 6, 24),
    ("CARD PURCHASE SEÑOR TACO #12 TACOMA WA", 9, 32),
    ("CARD PURCHASE GREENLEAF MARKET #204", 35, 160),
    ("CARD PURCHASE NORTHGATE FUEL 1187", 28, 72),
    ("CARD PURCHASE RIVERSIDE PHARMACY", 8, 55),
    ("CARD PURCHASE LUMEN HARDWARE CO", 12, 140),
    ("CARD PURCHASE PAGEWISE BOOKS", 9, 48),
    ("CARD PURCHASE BLUE HERON CINEMA", 14, 38),
    ("CARD PURCHASE CASCADE TRANSIT FARE", 2.5, 30),
    ("RECURRING CARD STREAMLY SUBSCRIPTION", 11.99, 11.99),
    ("CARD PURCHASE HOLLOWAY HOME GOODS", 20, 210),
]


def build_checking(seed: int, start: dt.date, end: dt.date, opening_cents: int | None,
                   extra_rows: int, account_number: str = "4417-2093-8815",
                   holder: str = "JORDAN A ELLERY", rows_per_page: int = 18) -> Statement:
    """A month of checking: two payroll deposits, rent, utilities, card
    purchases, an ATM withdrawal with its fee, transfers and a service fee."""
    rng = random.Random(seed)
    txns: list[Txn] = []
    payroll = _cents(rng, 3100, 3600)
    for payday in (start + dt.timedelta(days=14), end):
        txns.append(Txn(_business_day_on_or_before(payday),
                        "ACH CREDIT PAYROLL WESTFIELD LOGISTICS", payroll,
                        memo=f"PPD ID: 9100{rng.randint(100000, 999999)}"))
    txns.append(Txn(start + dt.timedelta(days=1), f"CHECK #{1040 + start.month} RENT", -185000))
    txns.append(Txn(start + dt.timedelta(days=5), "ACH DEBIT PUGET ENERGY UTIL",
                    -_cents(rng, 80, 190), memo="WEB ID: 4410028831"))
    txns.append(Txn(start + dt.timedelta(days=9), "BIRCHLINE CARD PAYMENT",
                    -_cents(rng, 900, 2100)))
    txns.append(Txn(start + dt.timedelta(days=12),
                    "ONLINE TRANSFER TO CEDARMONT BROKERAGE ...4228", -50000))
    atm_day = start + dt.timedelta(days=rng.randint(3, 20))
    txns.append(Txn(atm_day, "ATM WITHDRAWAL 3RD & PINE ST", -rng.choice([6000, 8000, 10000])))
    txns.append(Txn(atm_day, "NON-NETWORK ATM FEE", -300))
    txns.append(Txn(start + dt.timedelta(days=rng.randint(15, 25)),
                    "ZELLE FROM R. OKAFOR", _cents(rng, 20, 120)))
    txns.append(Txn(end, "MONTHLY SERVICE FEE", -1200))
    days = _days(start, end)
    for _ in range(extra_rows):
        name, low, high = rng.choice(CHECKING_MERCHANTS)
        txns.append(Txn(rng.choice(days), name, -_cents(rng, low, high)))
    # Stable sort: rows of one day keep the order they were made in.
    txns.sort(key=lambda t: t.date)
    opening_cents = _opening_for(rng, txns, opening_cents)
    return Statement("checking", account_number, holder, start, end, opening_cents,
                     txns, rows_per_page=rows_per_page)


CARD_MERCHANTS = [
    ("CAFÉ FAÇADE PORTLAND OR", 4.5, 22),
    ("SEÑOR TACO #12 TACOMA WA", 9, 36),
    ("GREENLEAF MARKET #204 SEATTLE WA", 30, 180),
    ("SKYWARD AIRLINES 0162334 SEATTLE WA", 180, 1450),
    ("HARBORLIGHT HOTEL BELLINGHAM WA", 140, 620),
    ("NORTHGATE FUEL 1187 LYNNWOOD WA", 30, 80),
    ("PAGEWISE BOOKS ONLINE", 10, 60),
    ("STREAMLY SUBSCRIPTION", 11.99, 11.99),
    ("CLOUDNINE STORAGE 800-555-0199", 2.99, 2.99),
    ("TRAILHEAD OUTFITTERS BEND OR", 40, 320),
    ("LA PETITE CRÊPERIE PORTLAND OR", 8, 30),
    ("METRO PARKING GARAGE 17", 6, 28),
]


def build_card(seed: int, start: dt.date, end: dt.date, previous_cents: int,
               extra_rows: int, account_number: str = "XXXX XXXX XXXX 7731",
               holder: str = "JORDAN A ELLERY", rows_per_page: int = 18) -> Statement:
    """One billing cycle: a payment, a refund, purchases (one abroad, with its
    exchange memo and foreign transaction fee) and interest on the last day."""
    rng = random.Random(seed)
    days = _days(start, end)
    payments = [Txn(start + dt.timedelta(days=7), "ONLINE PAYMENT - THANK YOU",
                    previous_cents, kind="payment")]
    purchases: list[Txn] = []
    for _ in range(extra_rows):
        name, low, high = rng.choice(CARD_MERCHANTS)
        post = rng.choice(days)
        purchases.append(Txn(post, name, -_cents(rng, low, high),
                             trans_date=post - dt.timedelta(days=rng.randint(0, 2)),
                             kind="purchase"))
    refund_day = rng.choice(days[3:])
    payments.append(Txn(refund_day, "TRAILHEAD OUTFITTERS BEND OR REFUND",
                        _cents(rng, 20, 90), trans_date=refund_day - dt.timedelta(days=1),
                        kind="payment"))
    fx_day = rng.choice(days[2:-2])
    fx_eur = _cents(rng, 20, 90)
    fx_usd = round(fx_eur * 1.0871)
    purchases.append(Txn(fx_day, "MÜLLER BÄCKEREI MÜNCHEN DE", -fx_usd,
                         memo=f"{money(fx_eur)} EUR @ 1.0871",
                         trans_date=fx_day - dt.timedelta(days=1), kind="purchase"))
    fees = [Txn(fx_day, "FOREIGN TRANSACTION FEE", -round(fx_usd * 0.03), trans_date=fx_day,
                kind="fee")]
    for t in payments:
        t.trans_date = t.trans_date or t.date
    purchases.sort(key=lambda t: t.date)
    payments.sort(key=lambda t: t.date)
    spent = -sum(t.cents for t in purchases + fees)
    interest = [Txn(end, "INTEREST CHARGE ON PURCHASES", -round(spent * 0.0189),
                    trans_date=end, kind="interest")]
    return Statement("card", account_number, holder, start, end, previous_cents,
                     payments + purchases + fees + interest, rows_per_page=rows_per_page)


FUNDS = [
    ("ORCHARD ENERGY CO (ORCE)", 40, 260),
    ("EVERGREEN TOTAL MARKET INDEX FD (EVTMX)", 60, 420),
    ("MÜLLER INDUSTRIE AG ADR (MUIAY)", 15, 120),
    ("SUMMIT MUNICIPAL BOND FD (SMBFX)", 25, 140),
    ("HARBOR RAIL & FREIGHT CORP (HRFC)", 30, 190),
    ("CANTERA REIT INC (CNTR)", 35, 210),
]


def build_brokerage(seed: int, start: dt.date, end: dt.date, opening_cents: int | None,
                    extra_rows: int, account_number: str = "CMB-5510-4228",
                    holder: str = "JORDAN A ELLERY", rows_per_page: int = 18) -> Statement:
    """A month of cash activity: dividends, sweep interest, transfers, a buy,
    a sale, an advisory fee; the cash balance never goes below zero."""
    rng = random.Random(seed)
    days = _days(start, end)
    txns = [
        Txn(start + dt.timedelta(days=12), "FROM ALDERBROOK BANK CHK ...8815", 50000,
            kind="Transfer In"),
        Txn(start + dt.timedelta(days=rng.randint(3, 10)), "EVERGREEN TOTAL MARKET INDEX FD",
            -_cents(rng, 2000, 4000), memo="12.000 SHS @ MARKET", kind="Purchase"),
        Txn(start + dt.timedelta(days=rng.randint(14, 22)), "HARBOR RAIL & FREIGHT CORP",
            _cents(rng, 1200, 2600), memo="25.000 SHS", kind="Sale"),
        Txn(start + dt.timedelta(days=20), "TO ALDERBROOK BANK CHK ...8815",
            -_cents(rng, 1500, 3000), kind="Transfer Out"),
        Txn(end, "MONTHLY ADVISORY FEE", -_cents(rng, 40, 90), kind="Fee"),
        Txn(end, "CEDARMONT CASH SWEEP INTEREST", _cents(rng, 8, 40), kind="Interest"),
    ]
    for _ in range(extra_rows):
        name, low, high = rng.choice(FUNDS)
        kind = rng.choice(["Dividend", "Dividend", "Dividend", "Reinvest"])
        day = rng.choice(days[1:-1])
        cents = _cents(rng, low, high)
        if kind == "Reinvest":
            txns.append(Txn(day, name, -cents, memo=f"{rng.randint(1, 9)}.{rng.randint(0, 999):03d} SHS",
                            kind=kind))
        else:
            txns.append(Txn(day, name, cents, kind=kind))
    txns.sort(key=lambda t: t.date)
    opening_cents = _opening_for(rng, txns, opening_cents)
    return Statement("brokerage", account_number, holder, start, end, opening_cents,
                     txns, rows_per_page=rows_per_page)


UNION_ITEMS = [
    ("POS WITHDRAWAL SEÑOR TACO TACOMA WA", -1, 9, 30),
    ("POS WITHDRAWAL CAFÉ FAÇADE PORTLAND OR", -1, 4, 16),
    ("POS WITHDRAWAL GREENLEAF MARKET", -1, 30, 150),
    ("ACH WITHDRAWAL CITY OF TACOMA WATER", -1, 40, 95),
    ("SHARED BRANCH DEPOSIT", 1, 50, 400),
    ("MOBILE CHECK DEPOSIT", 1, 25, 600),
    ("ATM WITHDRAWAL DRIFTWOOD BRANCH", -1, 20, 200),
    ("TRANSFER TO SHARE SAVINGS", -1, 25, 250),
]


def build_credit_union(seed: int, start: dt.date, end: dt.date, opening_cents: int | None,
                       extra_rows: int, account_number: str = "0208817-09",
                       holder: str = "JORDAN A ELLERY", rows_per_page: int = 18) -> Statement:
    rng = random.Random(seed)
    days = _days(start, end)
    txns = [Txn(start + dt.timedelta(days=2), "DIRECT DEPOSIT HARBOR CITY SCHOOLS",
                _cents(rng, 2400, 2900))]
    for _ in range(extra_rows):
        name, sign, low, high = rng.choice(UNION_ITEMS)
        txns.append(Txn(rng.choice(days), name, sign * _cents(rng, low, high)))
    txns.append(Txn(end, "DIVIDEND EARNED", _cents(rng, 0.2, 3)))
    txns.sort(key=lambda t: t.date)
    opening_cents = _opening_for(rng, txns, opening_cents)
    return Statement("credit_union", account_number, holder, start, end, opening_cents,
                     txns, rows_per_page=rows_per_page)


# ---------------------------------------------------------------------------
# Rendering


class _Page:
    """A thin wrapper over the canvas with the text helpers every layout uses."""

    def __init__(self, c: canvas.Canvas):
        self.c = c

    def text(self, x: float, y: float, s: str, size: float = 9, bold: bool = False) -> None:
        self.c.setFont(FONT_BOLD if bold else FONT, size)
        self.c.drawString(x, y, s)

    def right(self, x: float, y: float, s: str, size: float = 9, bold: bool = False) -> None:
        self.c.setFont(FONT_BOLD if bold else FONT, size)
        self.c.drawRightString(x, y, s)

    def rule(self, y: float, width: float = 0.6) -> None:
        self.c.setLineWidth(width)
        self.c.line(LEFT, y, RIGHT, y)


def _new_canvas(path: str, title: str, compress: bool) -> canvas.Canvas:
    c = canvas.Canvas(path, pagesize=letter, invariant=1, pageCompression=1 if compress else 0)
    c.setTitle(title)
    c.setAuthor("Tallowmere sample generator")
    c.setCreator("Tallowmere sample generator")
    return c


def _paginate(lines: list, first_page: int, per_page: int) -> list[list]:
    """Splits table lines into pages; a line is a list of physical rows that
    must stay together (a transaction and its memo)."""
    pages: list[list] = [[]]
    room = first_page
    for item in lines:
        if len(item) > room and pages[-1]:
            pages.append([])
            room = per_page
        pages[-1].append(item)
        room -= len(item)
    return pages


def _footer(p: _Page, left_text: str, page_no: int, page_count: int) -> None:
    p.rule(50, 0.4)
    p.text(LEFT, 38, left_text, size=7)
    p.right(RIGHT, 38, f"Page {page_no} of {page_count}", size=7)


def render_checking(st: Statement, path: str, compress: bool = False) -> int:
    p = _Page(_new_canvas(path, "Alderbrook Bank statement", compress))
    deposits = sum(t.cents for t in st.transactions if t.cents > 0)
    withdrawals = -sum(t.cents for t in st.transactions if t.cents < 0)
    closing = st.opening_cents + deposits - withdrawals

    # Table content: beginning balance, transactions, ending balance.
    balance = st.opening_cents
    lines: list[list] = [[("begin", st.start, "Beginning Balance", None, balance)]]
    for t in st.transactions:
        balance += t.cents
        item = [("txn", t.date, t.description, t.cents, balance)]
        if t.memo:
            item.append(("memo", None, t.memo, None, None))
        lines.append(item)
    lines.append([("end", st.end, "Ending Balance", None, balance)])
    pages = _paginate(lines, st.rows_per_page - 4, st.rows_per_page)
    count = len(pages)
    footer_text = "Alderbrook Bank, Member FDIC. Questions? Call 1-800-555-0142."

    for index, page in enumerate(pages, start=1):
        y = PAGE_HEIGHT - 60
        if index == 1:
            p.text(LEFT, y, "ALDERBROOK BANK", size=16, bold=True)
            p.right(RIGHT, y, "Everyday Checking Statement", size=11, bold=True)
            y -= 16
            p.text(LEFT, y, "1200 Harbor Avenue, Seattle WA 98101", size=8)
            p.right(RIGHT, y, f"Statement Period: {long_date(st.start)} through {long_date(st.end)}", size=9)
            y -= 13
            p.text(LEFT, y, "alderbrookbank.example", size=8)
            p.right(RIGHT, y, f"Account Number: {st.account_number}", size=9)
            y -= 28
            p.text(LEFT, y, st.holder, size=9)
            y -= 12
            p.text(LEFT, y, "418 CEDAR LANE APT 3", size=9)
            y -= 12
            p.text(LEFT, y, "SEATTLE WA 98103", size=9)
            y -= 28
            p.text(LEFT, y, "Account Summary", size=11, bold=True)
            y -= 4
            p.rule(y)
            summary = [
                (f"Beginning balance on {long_date(st.start)}", money(st.opening_cents, dollar=True)),
                ("Deposits and other credits", money(deposits, plus=True, dollar=True)),
                ("Withdrawals and other debits", money(-withdrawals, dollar=True)),
                (f"Ending balance on {long_date(st.end)}", money(closing, dollar=True)),
            ]
            for label, value in summary:
                y -= 13
                p.text(LEFT, y, label)
                p.right(300, y, value)
            y -= 30
            p.text(LEFT, y, "Transaction Details", size=11, bold=True)
        else:
            p.text(LEFT, y, "ALDERBROOK BANK", size=11, bold=True)
            p.right(RIGHT, y, f"Everyday Checking  |  Account {st.account_number}", size=8)
            y -= 12
            p.right(RIGHT, y, f"{long_date(st.start)} through {long_date(st.end)}", size=8)
            y -= 26
            if page:
                p.text(LEFT, y, "Transaction Details (continued)", size=11, bold=True)
        if page:
            y -= 18
            p.text(LEFT, y, "Date", bold=True)
            p.text(LEFT + 42, y, "Description", bold=True)
            p.right(410, y, "Withdrawals", bold=True)
            p.right(480, y, "Deposits", bold=True)
            p.right(RIGHT, y, "Balance", bold=True)
            y -= 5
            p.rule(y)
            y -= 4
            for item in page:
                for kind, day, text, cents, bal in item:
                    y -= st.row_step
                    if kind == "memo":
                        p.text(LEFT + 42, y, text, size=8)
                        continue
                    p.text(LEFT, y, f"{day.month:02d}/{day.day:02d}")
                    p.text(LEFT + 42, y, text, bold=kind != "txn")
                    if cents is not None:
                        p.right(410 if cents < 0 else 480, y, money(abs(cents)))
                    p.right(RIGHT, y, money(bal), bold=kind != "txn")
        if index == count and st.pending:
            y -= 18
            p.text(LEFT, y, "Pending Transactions", size=11, bold=True)
            y -= 12
            p.text(LEFT, y, "Not yet posted and not included in the balances above.", size=8)
            y -= 5
            p.rule(y)
            for t in st.pending:
                y -= st.row_step
                p.text(LEFT, y, f"{t.date.month:02d}/{t.date.day:02d}")
                p.text(LEFT + 42, y, t.description)
                p.right(410, y, money(abs(t.cents)))
        if index == count:
            y -= 34
            p.text(LEFT, y, "Fee Summary", size=11, bold=True)
            y -= 13
            fees = -sum(t.cents for t in st.transactions if "FEE" in t.description)
            p.text(LEFT, y, "Total fees charged this period")
            p.right(300, y, money(fees, dollar=True))
            y -= 13
            p.text(LEFT, y, "Overdraft fees year-to-date")
            p.right(300, y, "$0.00")
        _footer(p, footer_text, index, count)
        p.c.showPage()
    p.c.save()
    return count


def render_card(st: Statement, path: str, compress: bool = False) -> int:
    p = _Page(_new_canvas(path, "Birchline Card Services statement", compress))
    payments = sum(t.cents for t in st.transactions if t.kind == "payment")
    purchases = -sum(t.cents for t in st.transactions if t.kind == "purchase")
    fees = -sum(t.cents for t in st.transactions if t.kind == "fee")
    interest = -sum(t.cents for t in st.transactions if t.kind == "interest")
    new_balance = st.opening_cents - payments + purchases + fees + interest
    minimum = max(3500, round(new_balance * 0.02))
    due = st.end + dt.timedelta(days=25)

    sections = [("payment", "PAYMENTS AND OTHER CREDITS"), ("purchase", "PURCHASES"),
                ("fee", "FEES CHARGED"), ("interest", "INTEREST CHARGED")]
    lines: list[list] = []
    for kind, heading in sections:
        rows = [t for t in st.transactions if t.kind == kind]
        if not rows:
            continue
        lines.append([("heading", heading)])
        for t in rows:
            item = [("txn", t)]
            if t.memo:
                item.append(("memo", t.memo))
            lines.append(item)
    pages = _paginate(lines, st.rows_per_page - 6, st.rows_per_page)
    count = len(pages)
    short = lambda d: f"{d.month:02d}/{d.day:02d}/{d.year % 100:02d}"  # noqa: E731

    for index, page in enumerate(pages, start=1):
        y = PAGE_HEIGHT - 60
        if index == 1:
            p.text(LEFT, y, "BIRCHLINE CARD SERVICES", size=15, bold=True)
            p.right(RIGHT, y, "Birchline Rewards Card", size=11, bold=True)
            y -= 16
            p.text(LEFT, y, "PO Box 4410, Tacoma WA 98401", size=8)
            p.right(RIGHT, y, f"Account Number: {st.account_number}", size=9)
            y -= 13
            p.right(RIGHT, y, f"Billing Period: {short(st.start)} - {short(st.end)}", size=9)
            y -= 28
            p.text(LEFT, y, st.holder, size=9)
            y -= 30
            p.text(LEFT, y, "Account Summary", size=11, bold=True)
            p.text(330, y, "Payment Information", size=11, bold=True)
            y -= 4
            p.rule(y)
            left = [("Previous Balance", money(st.opening_cents, dollar=True)),
                    ("Payments and Credits", money(-payments, dollar=True)),
                    ("Purchases", money(purchases, plus=True, dollar=True)),
                    ("Fees Charged", money(fees, plus=True, dollar=True)),
                    ("Interest Charged", money(interest, plus=True, dollar=True)),
                    ("New Balance", money(new_balance, dollar=True))]
            right = [("New Balance", money(new_balance, dollar=True)),
                     ("Minimum Payment Due", money(minimum, dollar=True)),
                     ("Payment Due Date", short(due)),
                     ("Credit Limit", "$12,000.00"),
                     ("Available Credit", money(1200000 - new_balance, dollar=True)),
                     ("", "")]
            for (l_label, l_value), (r_label, r_value) in zip(left, right):
                y -= 13
                p.text(LEFT, y, l_label)
                p.right(290, y, l_value)
                p.text(330, y, r_label)
                p.right(RIGHT, y, r_value)
            y -= 30
            p.text(LEFT, y, "Transactions", size=11, bold=True)
        else:
            p.text(LEFT, y, "BIRCHLINE CARD SERVICES", size=11, bold=True)
            p.right(RIGHT, y, f"Account Number: {st.account_number}", size=8)
            y -= 12
            p.right(RIGHT, y, f"Billing Period: {short(st.start)} - {short(st.end)}", size=8)
            y -= 26
            p.text(LEFT, y, "Transactions (continued)", size=11, bold=True)
        y -= 18
        p.text(LEFT, y, "Trans Date", bold=True)
        p.text(LEFT + 60, y, "Post Date", bold=True)
        p.text(LEFT + 120, y, "Description", bold=True)
        p.right(RIGHT, y, "Amount", bold=True)
        y -= 5
        p.rule(y)
        y -= 4
        for item in page:
            for entry in item:
                y -= st.row_step
                if entry[0] == "heading":
                    p.text(LEFT, y, entry[1], size=8, bold=True)
                elif entry[0] == "memo":
                    p.text(LEFT + 130, y, entry[1], size=8)
                else:
                    t = entry[1]
                    p.text(LEFT, y, short_month_date(t.trans_date))
                    p.text(LEFT + 60, y, short_month_date(t.date))
                    p.text(LEFT + 120, y, t.description)
                    # The card shows charges as positive and credits as negative.
                    p.right(RIGHT, y, money(-t.cents))
        if index == count:
            y -= 34
            p.text(LEFT, y, "Totals This Period", size=11, bold=True)
            y -= 13
            p.text(LEFT, y, "Total fees charged")
            p.right(290, y, money(fees, dollar=True))
            y -= 13
            p.text(LEFT, y, "Total interest charged")
            p.right(290, y, money(interest, dollar=True))
        _footer(p, "Birchline Card Services. Report a lost card: 1-800-555-0177.", index, count)
        p.c.showPage()
    p.c.save()
    return count


HOLDINGS = [
    ("EVTMX", "Evergreen Total Market Index Fd", "412.338", "118.42"),
    ("ORCE", "Orchard Energy Co", "150.000", "64.17"),
    ("MUIAY", "Müller Industrie AG ADR", "300.000", "21.05"),
    ("SMBFX", "Summit Municipal Bond Fd", "1,020.551", "10.38"),
    ("HRFC", "Harbor Rail & Freight Corp", "85.000", "143.90"),
    ("CNTR", "Cantera REIT Inc", "210.000", "37.66"),
]


def render_brokerage(st: Statement, path: str, compress: bool = False) -> int:
    p = _Page(_new_canvas(path, "Cedarmont Brokerage statement", compress))
    period = f"{short_long(st.start)} – {short_long(st.end)}"
    balance = st.opening_cents
    lines: list[list] = [[("open", st.start, "", "Opening Cash Balance", None, balance)]]
    for t in st.transactions:
        balance += t.cents
        item = [("txn", t.date, t.kind, t.description, t.cents, balance)]
        if t.memo:
            item.append(("memo", None, "", t.memo, None, None))
        lines.append(item)
    lines.append([("close", st.end, "", "Closing Cash Balance", None, balance)])
    pages = _paginate(lines, st.rows_per_page - 9, st.rows_per_page)
    count = len(pages)
    fmt = lambda d: f"{d.month:02d}/{d.day:02d}/{d.year}"  # noqa: E731

    for index, page in enumerate(pages, start=1):
        y = PAGE_HEIGHT - 60
        if index == 1:
            p.text(LEFT, y, "CEDARMONT BROKERAGE", size=15, bold=True)
            p.right(RIGHT, y, "Cash Management Account", size=11, bold=True)
            y -= 16
            p.text(LEFT, y, "77 Quarry Street, Suite 900, Portland OR 97204", size=8)
            p.right(RIGHT, y, f"Statement Period: {period}", size=9)
            y -= 13
            p.right(RIGHT, y, f"Account Number: {st.account_number}", size=9)
            y -= 28
            p.text(LEFT, y, st.holder, size=9)
            y -= 30
            p.text(LEFT, y, "Holdings", size=11, bold=True)
            y -= 16
            p.text(LEFT, y, "Symbol", bold=True)
            p.text(LEFT + 60, y, "Security", bold=True)
            p.right(380, y, "Quantity", bold=True)
            p.right(460, y, "Price", bold=True)
            p.right(RIGHT, y, "Market Value", bold=True)
            y -= 5
            p.rule(y)
            for symbol, name, qty, price in HOLDINGS:
                y -= 12
                value = round(float(qty.replace(",", "")) * float(price) * 100)
                p.text(LEFT, y, symbol, size=8)
                p.text(LEFT + 60, y, name, size=8)
                p.right(380, y, qty, size=8)
                p.right(460, y, price, size=8)
                p.right(RIGHT, y, money(value), size=8)
            y -= 30
            p.text(LEFT, y, "Cash Activity", size=11, bold=True)
        else:
            p.text(LEFT, y, "CEDARMONT BROKERAGE", size=11, bold=True)
            p.right(RIGHT, y, f"Account Number: {st.account_number}", size=8)
            y -= 12
            p.right(RIGHT, y, f"Statement Period: {period}", size=8)
            y -= 26
            p.text(LEFT, y, "Cash Activity (continued)", size=11, bold=True)
        y -= 18
        p.text(LEFT, y, "Settle Date", bold=True)
        p.text(LEFT + 66, y, "Activity", bold=True)
        p.text(LEFT + 140, y, "Description", bold=True)
        p.right(470, y, "Amount", bold=True)
        p.right(RIGHT, y, "Cash Balance", bold=True)
        y -= 5
        p.rule(y)
        y -= 4
        for item in page:
            for kind, day, activity, text, cents, bal in item:
                y -= st.row_step
                if kind == "memo":
                    p.text(LEFT + 150, y, text, size=8)
                    continue
                p.text(LEFT, y, fmt(day))
                if kind == "txn":
                    p.text(LEFT + 66, y, activity)
                    p.text(LEFT + 140, y, text)
                    p.right(470, y, paren_money(cents))
                else:
                    p.text(LEFT + 66, y, text, bold=True)
                p.right(RIGHT, y, money(bal), bold=kind != "txn")
        _footer(p, "Cedarmont Brokerage LLC, member SIPC. Securities are not FDIC insured.",
                index, count)
        p.c.showPage()
    p.c.save()
    return count


def render_credit_union(st: Statement, path: str, compress: bool = False) -> int:
    p = _Page(_new_canvas(path, "Driftwood Community Credit Union statement", compress))
    fmt = lambda d: f"{d.month:02d}/{d.day:02d}/{d.year}"  # noqa: E731
    balance = st.opening_cents
    lines: list[list] = []
    for t in st.transactions:
        balance += t.cents
        lines.append([(t, balance)])
    pages = _paginate(lines, st.rows_per_page - 4, st.rows_per_page)
    count = len(pages)
    for index, page in enumerate(pages, start=1):
        y = PAGE_HEIGHT - 60
        if index == 1:
            p.text(LEFT, y, "Driftwood Community Credit Union", size=14, bold=True)
            y -= 14
            p.text(LEFT, y, "Serving the South Sound since 1958", size=8)
            y -= 26
            p.text(LEFT, y, f"Member: {st.holder}", size=9)
            p.text(330, y, f"Statement Date: {fmt(st.end)}", size=9)
            y -= 13
            p.text(LEFT, y, f"Share Draft {st.account_number}", size=9)
            p.text(330, y, f"Period: {fmt(st.start)} to {fmt(st.end)}", size=9)
            y -= 26
            p.text(LEFT, y, f"Previous Balance {money(st.opening_cents)}      "
                            f"Dividend Rate 0.05% APY", size=9)
        else:
            p.text(LEFT, y, "Driftwood Community Credit Union", size=10, bold=True)
            p.text(330, y, f"Share Draft {st.account_number}", size=8)
            y -= 12
        y -= 26
        p.text(LEFT, y, "Date", bold=True)
        p.text(LEFT + 70, y, "Transaction Description", bold=True)
        p.right(450, y, "Amount", bold=True)
        p.right(RIGHT, y, "Balance", bold=True)
        y -= 5
        p.rule(y)
        y -= 4
        for item in page:
            for t, bal in item:
                y -= st.row_step
                p.text(LEFT, y, fmt(t.date))
                p.text(LEFT + 70, y, t.description)
                p.right(450, y, money(t.cents))
                p.right(RIGHT, y, money(bal))
        if index == count:
            y -= 26
            p.text(LEFT, y, f"New Balance {money(balance)}", size=9, bold=True)
        _footer(p, "Federally insured by NCUA.", index, count)
        p.c.showPage()
    p.c.save()
    return count


RENDERERS = {
    "checking": render_checking,
    "card": render_card,
    "brokerage": render_brokerage,
    "credit_union": render_credit_union,
}


def render(st: Statement, path: str, compress: bool = False) -> int:
    """Writes the statement as a PDF; returns its page count."""
    return RENDERERS[st.layout](st, path, compress)


# ---------------------------------------------------------------------------
# The bundled samples


def sample_statements() -> dict[str, Statement]:
    """File stem (relative to the output directory) -> statement."""
    d = dt.date
    checking_jan = build_checking(101, d(2026, 1, 1), d(2026, 1, 31), 684_317, 25, rows_per_page=18)
    jan_close = checking_jan.opening_cents + sum(t.cents for t in checking_jan.transactions)
    checking_feb = build_checking(102, d(2026, 2, 1), d(2026, 2, 28), jan_close, 14, rows_per_page=18)
    feb_close = checking_feb.opening_cents + sum(t.cents for t in checking_feb.transactions)
    checking_mar = build_checking(103, d(2026, 3, 1), d(2026, 3, 31), feb_close, 8, rows_per_page=18)
    checking_mar.pending = [Txn(d(2026, 3, 31), "CARD PURCHASE GREENLEAF MARKET #204", -6418)]

    card_jan = build_card(201, d(2025, 12, 15), d(2026, 1, 14), 184_219, 16, rows_per_page=18)
    card_jan_close = card_jan.opening_cents - sum(t.cents for t in card_jan.transactions)
    card_feb = build_card(202, d(2026, 1, 15), d(2026, 2, 14), card_jan_close, 14, rows_per_page=18)

    brokerage_jan = build_brokerage(301, d(2026, 1, 1), d(2026, 1, 31), 1_248_033, 14, rows_per_page=18)
    bj_close = brokerage_jan.opening_cents + sum(t.cents for t in brokerage_jan.transactions)
    brokerage_feb = build_brokerage(302, d(2026, 2, 1), d(2026, 2, 28), bj_close, 12, rows_per_page=18)

    union_jan = build_credit_union(401, d(2026, 1, 1), d(2026, 1, 31), 158_044, 18, rows_per_page=16)
    return {
        "statements/checking_2026_01": checking_jan,
        "statements/checking_2026_02": checking_feb,
        "statements/card_2026_01": card_jan,
        "statements/card_2026_02": card_feb,
        "statements/brokerage_2026_01": brokerage_jan,
        "statements/brokerage_2026_02": brokerage_feb,
        "statements/credit_union_2026_01": union_jan,
        "mismatch/checking_2026_03": checking_mar,
    }


def main(argv: list[str]) -> int:
    out_dir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for stem, st in sample_statements().items():
        path = os.path.join(out_dir, stem + ".pdf")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        render(st, path, compress=True)
        print(f"wrote {path} ({len(st.transactions)} transactions)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
