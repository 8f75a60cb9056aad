#!/usr/bin/python3
"""Generates statements for the fallback accuracy benchmark, with their truth.

Seven layout families of fictional institutions that no bundled plug-in
claims, each drawn with varied header words, column orders, date and amount
forms, fonts (Helvetica, Times-Roman, Courier), type sizes and page counts:

  checking_split   date, description, separate withdrawal and deposit columns
                   (either order), running balance, wrapped descriptions
  card_two_dates   transaction and posting dates (either order), sections for
                   payments, purchases, fees and interest, masked card number
  savings_quarter  "Jan 05" dates over a quarter, signed amounts, balance
  legacy_trailing  typewriter layout, MM/DD/YY dates, trailing minus signs
  crdr_markers     "05 Jan" dates, DR/CR after amounts and balances
  money_parens     long or ISO dates, debits in parentheses, dollar signs
  debit_credit     debit and credit columns without a balance, DD/MM/YYYY
                   or M/D/YYYY dates, totals in a summary

Writes NAME.pdf and NAME.json (family, account number as printed, its last
four digits, the period, and the rows: posting date, description, amount in
cents with the ledger's sign) for each statement, and index.csv. Seeded, so
the same arguments give the same files.

Usage: /usr/bin/python3 bench/make_fallback_corpus.py OUTPUT_DIR [--per-family N] [--seed S]
"""

from __future__ import annotations

import argparse
import calendar
import csv
import datetime as dt
import json
import os
import random
import sys

from reportlab.lib.pagesizes import letter
from reportlab.pdfbase.pdfmetrics import stringWidth
from reportlab.pdfgen import canvas

PAGE_WIDTH, PAGE_HEIGHT = letter
LEFT = 50
RIGHT = PAGE_WIDTH - 50
FONTS = {"Helvetica": "Helvetica-Bold", "Times-Roman": "Times-Bold", "Courier": "Courier-Bold"}

FAMILIES = ["checking_split", "card_two_dates", "savings_quarter", "legacy_trailing",
            "crdr_markers", "money_parens", "debit_credit"]

INSTITUTIONS = ["Quillfeather Federal Savings", "Marrow Valley Bank", "Tessellate Credit Union",
                "Old Quarry Trust", "Northgate Mutual", "Saltmarsh National Bank", "Pinecrest Financial",
                "Vantage Hollow Bank", "Copperleaf Community Bank", "Eastwater Savings & Loan"]
HOLDERS = ["MORGAN T FALLOWS", "Priya Ramaswamy", "JOSÉ M ECHEVERRÍA", "Lena Okafor", "SAM WREN",
           "Dana K. Hollis"]

# (description, low, high): money out unless the list says otherwise.
SPENDING = [
    ("WHOLE PANTRY MARKET #1022", 12, 180), ("Corner Café Ñandú", 3, 25), ("SHELL OIL 5744 RIVERTON", 20, 90),
    ("CITY OF RIVERTON UTILITIES", 60, 240), ("Netflick.com Subscription", 9, 23), ("AMZN Mktp US*2K4LX8", 6, 250),
    ("POS PURCHASE GREENLEAF PHARMACY 0042", 4, 80), ("CHECK 1042", 50, 1500), ("ATM WITHDRAWAL 7TH & MAIN", 20, 400),
    ("HARBOR GYM MONTHLY DUES", 25, 70), ("RIVERTON WATER & SEWER DEPT", 30, 120),
    ("ONLINE TRANSFER TO SAVINGS XXXXXX4821 REF 20231188", 50, 900), ("Trader Jill's #552", 15, 140),
    ("PAYPAL *KESTREL OUTFITTERS LLC", 10, 300), ("Mortgage Payment Loan 0098812", 900, 2400),
    ("Débit carte Boulangerie Élan", 2, 18), ("UBERLIFT *TRIP HELP.UBR.COM", 7, 60),
    ("STATE FARMSTEAD INSURANCE PREMIUM AUTO POLICY 55-12", 80, 260),
]
INCOME = [
    ("PAYROLL DEPOSIT BRIGHTWAVE LABS INC", 1200, 4200), ("Mobile Check Deposit", 20, 900),
    ("ZELLE FROM JORDAN PIKE", 10, 400), ("INTEREST PAYMENT", 0.05, 9), ("IRS TREAS 310 TAX REF", 100, 2500),
    ("Transfer from Checking 0192", 50, 1000), ("REFUND WHOLE PANTRY MARKET", 3, 60),
]
CARD_PURCHASES = [
    ("SQ *BLUE HERON COFFEE PORTLAND OR", 3, 18), ("DELTA AIR 0062184730221 ATLANTA GA", 120, 900),
    ("HOTEL MARISOL CANCUN MX", 90, 700), ("SPOTIFLY USA 877-555-0199 NY", 10, 17),
    ("COSTLO WHSE #0481 TUKWILA WA", 40, 400), ("Apple.com/bill 866-712-7753 CA", 1, 30),
    ("CHEVRON 0209441 BEND OR", 25, 85), ("THE HOME DEPOT #4711 SALEM OR", 8, 600),
    ("Crème de la Crumb Bakery", 4, 35), ("LYFTY *RIDE SUN 6PM", 6, 45),
]
CARD_CREDITS = [("PAYMENT THANK YOU", 100, 2500), ("ONLINE PAYMENT - THANK YOU", 50, 1500),
                ("RETURN COSTLO WHSE #0481", 10, 200), ("STATEMENT CREDIT TRAVEL", 25, 100)]


def money(cents: int, sep: bool = True, dollar: bool = False) -> str:
    whole, frac = divmod(abs(cents), 100)
    body = f"{whole:,}" if sep else f"{whole}"
    return f"{'$' if dollar else ''}{body}.{frac:02d}"


def signed(cents: int, style: str, dollar: bool = False) -> str:
    """One amount in a family's style; the sign is the ledger's."""
    text = money(cents, dollar=dollar)
    if style == "lead":
        return f"-{text}" if cents < 0 else text
    if style == "trail":
        return f"{text}-" if cents < 0 else text
    if style == "paren":
        return f"({text})" if cents < 0 else text
    if style == "crdr":
        return f"{text} {'DR' if cents < 0 else 'CR'}"
    if style == "dr":  # only debits marked
        return f"{text} DR" if cents < 0 else text
    raise ValueError(style)


def month_name(day: dt.date) -> str:
    return calendar.month_name[day.month]


def mon(day: dt.date) -> str:
    return calendar.month_abbr[day.month]


# ---------------------------------------------------------------------------
# Drawing


class Pages:
    """A canvas with a cursor; starts a new page (with the family's page
    head) when the rows reach the footer."""

    def __init__(self, path: str, font: str, size: float, step: float, head):
        self.c = canvas.Canvas(path, pagesize=letter, invariant=1, pageCompression=0)
        self.font, self.bold, self.size, self.step = font, FONTS[font], size, step
        self.head = head
        self.page = 0
        self.y = 0.0
        self.pages: list[int] = []

    def text(self, x: float, s: str, bold: bool = False, size: float | None = None, y: float | None = None):
        self.c.setFont(self.bold if bold else self.font, size or self.size)
        self.c.drawString(x, self.y if y is None else y, s)

    def right(self, x: float, s: str, bold: bool = False, size: float | None = None):
        self.c.setFont(self.bold if bold else self.font, size or self.size)
        self.c.drawRightString(x, self.y, s)

    def width(self, s: str) -> float:
        return stringWidth(s, self.font, self.size)

    def new_page(self):
        if self.page:
            self.c.showPage()
        self.page += 1
        self.y = PAGE_HEIGHT - 50
        self.head(self, self.page)

    def need(self, lines: int):
        if self.page == 0 or self.y - lines * self.step < 70:
            self.new_page()

    def down(self, lines: float = 1):
        self.y -= self.step * lines

    def save(self) -> int:
        self.c.showPage()
        self.c.save()
        return self.page


def wrap(pages: Pages, text: str, width: float) -> list[str]:
    """The description's lines within the column's width, split at spaces."""
    lines, current = [], ""
    for word in text.split():
        trial = f"{current} {word}" if current else word
        if current and pages.width(trial) > width:
            lines.append(current)
            current = word
        else:
            current = trial
    lines.append(current)
    return lines


# ---------------------------------------------------------------------------
# Statement data


def period_month(rng: random.Random, cross_year: bool) -> tuple[dt.date, dt.date]:
    year = rng.choice([2024, 2025, 2026])
    if cross_year:
        start = dt.date(year - 1, 12, rng.choice([10, 15, 16, 20]))
    else:
        start = dt.date(year, rng.randint(1, 12), rng.choice([1, 1, 5, 15]))
    end = (start + dt.timedelta(days=31)).replace(day=start.day) - dt.timedelta(days=1) \
        if start.day > 1 else (start + dt.timedelta(days=32)).replace(day=1) - dt.timedelta(days=1)
    return start, end


def draw_rows(rng: random.Random, start: dt.date, end: dt.date, count: int,
              out_items, in_items, in_share: float) -> list[dict]:
    days = [start + dt.timedelta(days=i) for i in range((end - start).days + 1)]
    rows = []
    for _ in range(count):
        incoming = rng.random() < in_share
        name, low, high = rng.choice(in_items if incoming else out_items)
        cents = rng.randint(max(1, int(low * 100)), int(high * 100))
        rows.append({"date": rng.choice(days), "description": name, "cents": cents if incoming else -cents})
    rows.sort(key=lambda r: r["date"])
    return rows


def account_digits(rng: random.Random, n: int) -> str:
    return "".join(str(rng.randint(0, 9)) for _ in range(n))


def iso(day: dt.date) -> str:
    return day.isoformat()


# ---------------------------------------------------------------------------
# Families. Each returns (truth dict, pages written).


def letterhead(p: Pages, bank: str, lines: list[str]):
    p.text(LEFT, bank, bold=True, size=p.size + 5)
    p.down(1.6)
    for line in lines:
        p.text(LEFT, line)
        p.down()
    p.down(0.8)


def footer(p: Pages, bank: str, total_hint: str = ""):
    p.c.setFont(p.font, 7)
    p.c.drawString(LEFT, 40, f"{bank} - Member FDIC. Questions? Call 1-800-555-0142.{total_hint}")
    p.c.drawRightString(RIGHT, 40, f"Page {p.page}")


def running(rows: list[dict], opening: int) -> list[int]:
    out, bal = [], opening
    for r in rows:
        bal += r["cents"]
        out.append(bal)
    return out


def family_checking_split(rng, path, font, size, count):
    cross = rng.random() < 0.3
    start, end = period_month(rng, cross)
    bank, holder = rng.choice(INSTITUTIONS), rng.choice(HOLDERS)
    number = account_digits(rng, rng.choice([10, 12]))
    rows = draw_rows(rng, start, end, count, SPENDING, INCOME, 0.25)
    opening = rng.randint(50_000, 900_000)
    balances = running(rows, opening)
    out_word, in_word = rng.choice([("Withdrawals", "Deposits"), ("Debits", "Credits"),
                                    ("Payments Out", "Money In"), ("Withdrawals/Debits", "Deposits/Credits")])
    swap = rng.random() < 0.4
    date_fmt = rng.choice(["%m/%d", "%m/%d/%Y", "%m/%d/%y"])
    fmt = lambda d: d.strftime(date_fmt)  # noqa: E731
    date_width = stringWidth("12/31/2025", font, size) if "Y" in date_fmt else stringWidth("12/31/25", font, size)
    gap = max(stringWidth(w, FONTS[font], size) for w in (out_word, in_word)) + 12
    if RIGHT - 2 * max(gap, 80) - gap - (LEFT + date_width + 16) < 170:
        out_word, in_word = "Debits", "Credits"
        gap = stringWidth("Credits", FONTS[font], size) + 12
    cols = {"date": LEFT, "desc": LEFT + date_width + 16, "bal": RIGHT}
    cols["b"] = RIGHT - max(gap, 80)
    cols["a"] = cols["b"] - gap
    desc_width = cols["a"] - gap - cols["desc"]
    account_line = rng.choice([f"Account Number: {number}", f"Checking Account # {number}",
                               f"Account ending in {number[-4:]}"])
    printed = number if "ending" not in account_line else number[-4:]
    period_line = rng.choice([f"Statement Period: {start:%m/%d/%Y} through {end:%m/%d/%Y}",
                              f"For the period {month_name(start)} {start.day}, {start.year} to "
                              f"{month_name(end)} {end.day}, {end.year}"])

    def head(p, page):
        if page == 1:
            letterhead(p, bank, [holder, "PO Box 4410, Riverton, ST 55012", account_line, period_line])
            p.text(LEFT, "Everyday Checking Summary", bold=True)
            p.down()
            p.text(LEFT, f"Beginning balance on {start:%m/%d}")
            p.right(300, signed(opening, "lead", dollar=True))
            p.down()
            p.text(LEFT, f"Ending balance on {end:%m/%d}")
            p.right(300, signed(balances[-1] if rows else opening, "lead", dollar=True))
            p.down(2)
        else:
            p.text(LEFT, f"{bank}  {account_line}", size=p.size - 1)
            p.down(2)
        p.text(cols["date"], "Date", bold=True)
        p.text(cols["desc"], "Description", bold=True)
        p.right(cols["a"], in_word if swap else out_word, bold=True)
        p.right(cols["b"], out_word if swap else in_word, bold=True)
        p.right(cols["bal"], "Balance", bold=True)
        p.down(1.3)
        footer(p, bank)

    p = Pages(path, font, size, size + 3, head)
    p.need(1)
    # Some banks print the balance only after the last row of a day.
    daily = rng.random() < 0.4
    for i, (r, bal) in enumerate(zip(rows, balances)):
        lines = wrap(p, r["description"], desc_width)
        p.need(len(lines))
        p.text(cols["date"], fmt(r["date"]))
        p.text(cols["desc"], lines[0])
        column = ("b" if swap else "a") if r["cents"] < 0 else ("a" if swap else "b")
        p.right(cols[column], money(r["cents"]))
        if not daily or i + 1 == len(rows) or rows[i + 1]["date"] != r["date"]:
            p.right(cols["bal"], signed(bal, "lead"))
        for extra in lines[1:]:
            p.down()
            p.text(cols["desc"], extra)
        p.down()
    return truth("checking_split", printed, start, end, rows), p.save()


def family_card(rng, path, font, size, count):
    cross = rng.random() < 0.35
    start, end = period_month(rng, cross)
    bank = rng.choice(INSTITUTIONS)
    holder = rng.choice(HOLDERS)
    last4 = account_digits(rng, 4)
    mask = rng.choice([f"XXXX XXXX XXXX {last4}", f"xxxx-xxxx-xxxx-{last4}", f"************{last4}",
                       f"**** **** **** {last4}"])
    account_line = rng.choice([f"Card Number: {mask}", f"Account ending in {last4}", f"Account Number {mask}"])
    printed = last4 if "ending" in account_line else mask
    purchases = draw_rows(rng, start, end, count, CARD_PURCHASES, [], 0.0)
    credits = draw_rows(rng, start, end, max(1, count // 8), [], CARD_CREDITS, 1.0)
    fees = [{"date": end - dt.timedelta(days=rng.randint(0, 5)), "description": "LATE FEE", "cents": -3900}] \
        if rng.random() < 0.3 else []
    interest = [{"date": end, "description": rng.choice(["INTEREST CHARGE ON PURCHASES", "PURCHASE INTEREST CHARGE"]),
                 "cents": -rng.randint(100, 9000)}] if rng.random() < 0.6 else []
    for r in purchases + credits + fees + interest:
        r["trans"] = r["date"] - dt.timedelta(days=rng.choice([0, 1, 1, 2, 3]))
    previous = rng.randint(0, 400_000)
    sections = [(rng.choice(["Payments and Other Credits", "PAYMENTS AND CREDITS"]), credits),
                (rng.choice(["Purchases and Adjustments", "PURCHASES"]), purchases),
                ("Fees Charged", fees), ("Interest Charged", interest)]
    rows = [r for _, sec in sections for r in sec]
    new_balance = previous - sum(r["cents"] for r in rows)
    credit_style = rng.choice(["lead", "crdr_credit", "plain"])
    if rng.random() < 0.3:
        # One list in date order; credits then carry their own mark.
        rows.sort(key=lambda r: r["date"])
        sections = [(rng.choice(["Transactions", "Account Activity"]), rows)]
        credit_style = rng.choice(["lead", "crdr_credit"])
    post_first = rng.random() < 0.4
    date_fmt = rng.choice(["%m/%d", "%m/%d/%y"])
    trans_word = rng.choice(["Trans Date", "Transaction Date", "Sale Date", "Tran Date"])
    post_word = rng.choice(["Post Date", "Posting Date", "Posted"])
    period_line = rng.choice([f"Opening/Closing Date {start:%m/%d/%y} - {end:%m/%d/%y}",
                              f"Billing Period: {mon(start)} {start.day}, {start.year} to {mon(end)} {end.day}, {end.year}",
                              f"Statement Closing Date {end:%m/%d/%Y}   Billing cycle {start:%m/%d/%Y} - {end:%m/%d/%Y}"])
    x1, x2, xd, xa = LEFT, LEFT + 62, LEFT + 124, RIGHT - 10

    def head(p, page):
        if page == 1:
            letterhead(p, f"{bank} Platinum Card", [holder, account_line, period_line])
            for label, value in [("Previous Balance", previous),
                                 ("Payments, Credits", sum(r["cents"] for r in credits)),
                                 ("Purchases", -sum(r["cents"] for r in purchases)),
                                 ("Fees Charged", -sum(r["cents"] for r in fees)),
                                 ("Interest Charged", -sum(r["cents"] for r in interest)),
                                 ("New Balance", new_balance)]:
                p.text(LEFT, label)
                p.right(300, (("-" if value < 0 else "") + money(value, dollar=True)))
                p.down()
            p.text(LEFT, f"Minimum Payment Due: {money(max(2500, new_balance // 50), dollar=True)}"
                         f"   Payment Due Date: {(end + dt.timedelta(days=25)):%m/%d/%Y}")
            p.down(2)
        else:
            p.text(LEFT, f"{bank}  {account_line}", size=p.size - 1)
            p.down(2)
        p.text(x1, post_word if post_first else trans_word, bold=True)
        p.text(x2, trans_word if post_first else post_word, bold=True)
        p.text(xd, "Description", bold=True)
        p.right(xa, "Amount", bold=True)
        p.down(1.3)
        footer(p, bank)

    p = Pages(path, font, size, size + 3, head)
    p.need(1)
    for title, sec in sections:
        if not sec:
            continue
        p.need(2)
        p.text(LEFT, title, bold=True)
        p.down()
        for r in sec:
            p.need(1)
            first, second = (r["date"], r["trans"]) if post_first else (r["trans"], r["date"])
            p.text(x1, first.strftime(date_fmt))
            p.text(x2, second.strftime(date_fmt))
            p.text(xd, r["description"])
            amount = -r["cents"]  # printed as the card sees it: purchases positive
            if r["cents"] > 0:
                text = {"lead": f"-{money(r['cents'])}", "crdr_credit": f"{money(r['cents'])} CR",
                        "plain": money(r["cents"])}[credit_style]
            else:
                text = money(amount)
            p.right(xa, text)
            p.down()
        p.text(xd, f"Total {title.lower()} for this period")
        p.right(xa, money(abs(sum(r["cents"] for r in sec)), dollar=True))
        p.down(1.5)
    return truth("card_two_dates", printed, start, end, rows), p.save()


def family_savings_quarter(rng, path, font, size, count):
    year = rng.choice([2024, 2025, 2026])
    quarter = rng.randint(0, 3)
    start = dt.date(year, quarter * 3 + 1, 1)
    end = (dt.date(year, quarter * 3 + 3, 28) + dt.timedelta(days=4)).replace(day=1) - dt.timedelta(days=1)
    bank, holder = rng.choice(INSTITUTIONS), rng.choice(HOLDERS)
    number = f"{account_digits(rng, 4)}-{account_digits(rng, 6)}"
    rows = draw_rows(rng, start, end, count, SPENDING[:8], INCOME, 0.45)
    opening = rng.randint(200_000, 2_000_000)
    balances = running(rows, opening)
    plus = rng.random() < 0.5
    kind = rng.choice(["Savings", "Money Market Savings", "High Yield Savings"])
    head_words = rng.choice([("Date", "Transaction", "Amount", "Balance"),
                             ("Posted", "Activity", "Amount", "Balance ($)")])

    def head(p, page):
        if page == 1:
            letterhead(p, bank, [f"{kind} Statement", holder,
                                 f"Account Number: {number}",
                                 rng.choice([f"{month_name(start)} {start.day}, {start.year} - "
                                             f"{month_name(end)} {end.day}, {end.year}",
                                             f"Statement period: {mon(start)} {start.day} - {mon(end)} {end.day}, "
                                             f"{end.year}"])])
        else:
            p.text(LEFT, f"{kind} {number} (continued)", size=p.size - 1)
            p.down(2)
        for x, word, align in zip((LEFT, LEFT + 60, 430, RIGHT), head_words, "llrr"):
            (p.text if align == "l" else p.right)(x, word, bold=True)
        p.down(1.3)
        footer(p, bank)

    p = Pages(path, font, size, size + 4, head)
    p.need(2)
    p.text(LEFT, f"{mon(start)} {start.day:02d}")
    p.text(LEFT + 60, "Opening Balance")
    p.right(RIGHT, money(opening))
    p.down()
    for r, bal in zip(rows, balances):
        p.need(1)
        p.text(LEFT, f"{mon(r['date'])} {r['date'].day:02d}")
        p.text(LEFT + 60, r["description"])
        p.right(430, ("+" if plus and r["cents"] > 0 else "") + signed(r["cents"], "lead"))
        p.right(RIGHT, signed(bal, "lead"))
        p.down()
    p.need(1)
    p.text(LEFT, f"{mon(end)} {end.day:02d}")
    p.text(LEFT + 60, "Closing Balance")
    p.right(RIGHT, signed(balances[-1] if rows else opening, "lead"))
    return truth("savings_quarter", number, start, end, rows), p.save()


def family_legacy(rng, path, font, size, count):
    start, end = period_month(rng, rng.random() < 0.25)
    bank, holder = rng.choice(INSTITUTIONS).upper(), rng.choice(HOLDERS).upper()
    number = f"{account_digits(rng, 3)}-{account_digits(rng, 5)}-{account_digits(rng, 1)}"
    rows = draw_rows(rng, start, end, count, SPENDING, INCOME, 0.3)
    for r in rows:
        r["description"] = r["description"].upper()
    opening = rng.randint(-20_000, 300_000)
    balances = running(rows, opening)
    font = "Courier"

    def head(p, page):
        p.text(LEFT, f"{bank:<40}STATEMENT OF ACCOUNT   PAGE {page}")
        p.down()
        p.text(LEFT, f"ACCT NO {number}    {holder}")
        p.down()
        p.text(LEFT, f"FROM {start:%m/%d/%y} THRU {end:%m/%d/%y}")
        p.down(2)
        p.text(LEFT, f"{'DATE':<9}{'DESCRIPTION':<38}{'AMOUNT':>14}{'BALANCE':>13}")
        p.down()
        p.text(LEFT, "-" * 78)
        p.down()
        if page > 1:
            p.text(LEFT, f"{'':9}{'BALANCE FORWARD':<52}{signed(p.carry, 'trail'):>13}")
            p.down()

    p = Pages(path, font, size, size + 2, head)
    p.carry = opening
    p.need(1)
    p.text(LEFT, f"{start:%m/%d/%y} {'OPENING BALANCE':<52}{signed(opening, 'trail'):>13}")
    p.down()
    for r, bal in zip(rows, balances):
        p.need(1)
        desc = r["description"][:38].rstrip()
        r["description"] = desc
        p.text(LEFT, f"{r['date']:%m/%d/%y} {desc:<38}{signed(r['cents'], 'trail'):>14}{signed(bal, 'trail'):>13}")
        p.carry = bal
        p.down()
    p.text(LEFT, f"{end:%m/%d/%y} {'CLOSING BALANCE':<52}{signed(p.carry, 'trail'):>13}")
    return truth("legacy_trailing", number, start, end, rows), p.save()


def family_crdr(rng, path, font, size, count):
    start, end = period_month(rng, rng.random() < 0.3)
    bank, holder = rng.choice(INSTITUTIONS), rng.choice(HOLDERS)
    number = account_digits(rng, 8)
    rows = draw_rows(rng, start, end, count, SPENDING, INCOME, 0.3)
    opening = rng.randint(10_000, 500_000)
    balances = running(rows, opening)
    with_year = rng.random() < 0.5
    fmt = (lambda d: f"{d.day:02d} {mon(d)} {d.year}") if with_year else (lambda d: f"{d.day:02d} {mon(d)}")  # noqa: E731
    style = rng.choice(["crdr", "dr"])
    desc_x = LEFT + max(70, stringWidth(fmt(dt.date(2025, 12, 31)), font, size) + 14)
    words = rng.choice([("Date", "Details", "Amount", "Balance"), ("Date", "Payment type and details",
                                                                      "Amount", "Balance")])

    def head(p, page):
        if page == 1:
            letterhead(p, bank, [f"Current Account for {holder}",
                                 f"Sort code 40-{account_digits(rng, 2)}-{account_digits(rng, 2)}   "
                                 f"Account number {number}",
                                 f"Statement from {start.day} {month_name(start)} {start.year} to "
                                 f"{end.day} {month_name(end)} {end.year}"])
        else:
            p.text(LEFT, f"Account number {number}  continued", size=p.size - 1)
            p.down(2)
        for x, word, align in zip((LEFT, desc_x, 420, RIGHT), words, "llrr"):
            (p.text if align == "l" else p.right)(x, word, bold=True)
        p.down(1.3)
        footer(p, bank)

    p = Pages(path, font, size, size + 3, head)
    p.need(2)
    p.text(LEFT, fmt(start))
    p.text(desc_x, "BALANCE BROUGHT FORWARD")
    p.right(RIGHT, signed(opening, "crdr"))
    p.down()
    for r, bal in zip(rows, balances):
        lines = wrap(p, r["description"], 420 - 60 - (desc_x))
        p.need(len(lines))
        p.text(LEFT, fmt(r["date"]))
        p.text(desc_x, lines[0])
        p.right(420, signed(r["cents"], style))
        p.right(RIGHT, signed(bal, "crdr"))
        for extra in lines[1:]:
            p.down()
            p.text(desc_x, extra)
        p.down()
    p.need(1)
    p.text(LEFT, fmt(end))
    p.text(desc_x, "BALANCE CARRIED FORWARD")
    p.right(RIGHT, signed(balances[-1] if rows else opening, "crdr"))
    return truth("crdr_markers", number, start, end, rows), p.save()


def family_parens(rng, path, font, size, count):
    start, end = period_month(rng, rng.random() < 0.3)
    bank, holder = rng.choice(INSTITUTIONS), rng.choice(HOLDERS)
    number = f"MM-{account_digits(rng, 4)}-{account_digits(rng, 4)}"
    rows = draw_rows(rng, start, end, count, SPENDING, INCOME, 0.35)
    opening = rng.randint(500_000, 5_000_000)
    balances = running(rows, opening)
    long_dates = rng.random() < 0.5
    fmt = (lambda d: f"{mon(d)} {d.day}, {d.year}") if long_dates else iso  # noqa: E731
    dollar = rng.random() < 0.5
    desc_x = LEFT + stringWidth(fmt(dt.date(2025, 12, 31)), font, size) + 14

    def head(p, page):
        if page == 1:
            letterhead(p, bank, ["Money Market Account", holder, f"Account No. {number}",
                                 f"Statement period {fmt(start)} - {fmt(end)}"])
            p.text(LEFT, "Opening balance")
            p.right(260, money(opening, dollar=True))
            p.down()
            p.text(LEFT, "Closing balance")
            p.right(260, money(balances[-1] if rows else opening, dollar=True))
            p.down(2)
        else:
            p.text(LEFT, f"Account No. {number} - page {page}", size=p.size - 1)
            p.down(2)
        p.text(LEFT, "Date", bold=True)
        p.text(desc_x, "Description", bold=True)
        p.right(440, "Amount", bold=True)
        p.right(RIGHT, "Balance", bold=True)
        p.down(1.3)
        footer(p, bank)

    p = Pages(path, font, size, size + 3.5, head)
    # Some print the figures on a wrapped description's last line.
    figures_last = rng.random() < 0.5
    for r, bal in zip(rows, balances):
        lines = wrap(p, r["description"], 440 - 70 - desc_x)
        p.need(len(lines))
        p.text(LEFT, fmt(r["date"]))
        for n, text in enumerate(lines):
            if n:
                p.down()
            p.text(desc_x, text)
            if n == (len(lines) - 1 if figures_last else 0):
                p.right(440, signed(r["cents"], "paren", dollar))
                p.right(RIGHT, signed(bal, "paren", dollar))
        p.down()
    return truth("money_parens", number, start, end, rows), p.save()


def family_debit_credit(rng, path, font, size, count):
    start, end = period_month(rng, rng.random() < 0.3)
    bank, holder = rng.choice(INSTITUTIONS), rng.choice(HOLDERS)
    number = f"{account_digits(rng, 2)} {account_digits(rng, 4)} {account_digits(rng, 4)}"
    rows = draw_rows(rng, start, end, count, SPENDING, INCOME, 0.3)
    opening = rng.randint(100_000, 900_000)
    closing = opening + sum(r["cents"] for r in rows)
    dmy = rng.random() < 0.5
    fmt = (lambda d: f"{d.day:02d}/{d.month:02d}/{d.year}") if dmy else (lambda d: f"{d.month}/{d.day}/{d.year}")  # noqa: E731
    debit_word, credit_word = rng.choice([("Debit", "Credit"), ("Paid out", "Paid in"), ("Withdrawal", "Deposit")])
    swap = rng.random() < 0.5
    xa, xb = 440, RIGHT

    def head(p, page):
        if page == 1:
            letterhead(p, bank, [holder, f"Account: {number}",
                                 f"Period: {fmt(start)} to {fmt(end)}"])
            p.text(LEFT, f"Opening balance {money(opening, dollar=True)}    "
                         f"Closing balance {money(closing, dollar=True)}")
            p.down(2)
        else:
            p.down()
        p.text(LEFT, "Date", bold=True)
        p.text(LEFT + 72, "Description", bold=True)
        p.right(xa, credit_word if swap else debit_word, bold=True)
        p.right(xb, debit_word if swap else credit_word, bold=True)
        p.down(1.3)
        footer(p, bank)

    p = Pages(path, font, size, size + 3, head)
    for r in rows:
        lines = wrap(p, r["description"], xa - 70 - (LEFT + 72))
        p.need(len(lines))
        p.text(LEFT, fmt(r["date"]))
        p.text(LEFT + 72, lines[0])
        debit_x, credit_x = (xb, xa) if swap else (xa, xb)
        p.right(debit_x if r["cents"] < 0 else credit_x, money(r["cents"]))
        for extra in lines[1:]:
            p.down()
            p.text(LEFT + 72, extra)
        p.down()
    return truth("debit_credit", number, start, end, rows), p.save()


BUILDERS = {
    "checking_split": family_checking_split,
    "card_two_dates": family_card,
    "savings_quarter": family_savings_quarter,
    "legacy_trailing": family_legacy,
    "crdr_markers": family_crdr,
    "money_parens": family_parens,
    "debit_credit": family_debit_credit,
}


def truth(family: str, account: str, start: dt.date, end: dt.date, rows: list[dict]) -> dict:
    digits = [c for c in account if c.isdigit()]
    return {"family": family, "account_number": account, "account_last4": "".join(digits[-4:]),
            "statement_start": iso(start), "statement_end": iso(end),
            "rows": [{"post_date": iso(r["date"]), "description": r["description"], "cents": r["cents"]}
                     for r in rows]}


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Generate the fallback accuracy corpus.")
    parser.add_argument("output")
    parser.add_argument("--per-family", type=int, default=20)
    parser.add_argument("--seed", type=int, default=2107)
    args = parser.parse_args(argv[1:])
    os.makedirs(args.output, exist_ok=True)
    rng = random.Random(args.seed)
    with open(os.path.join(args.output, "index.csv"), "w", encoding="utf-8", newline="") as f:
        index = csv.writer(f, lineterminator="\n")
        index.writerow(["file", "family", "font", "pages", "rows"])
        for family in FAMILIES:
            for number in range(1, args.per_family + 1):
                font = rng.choice(list(FONTS))
                size = rng.choice([8, 8.5, 9, 10])
                count = rng.choice([4, 12, 25, 45, 70, 110])
                name = f"{family}_{number:03d}"
                sub = random.Random(rng.randrange(1 << 30))
                data, pages = BUILDERS[family](sub, os.path.join(args.output, name + ".pdf"), font, size, count)
                with open(os.path.join(args.output, name + ".json"), "w", encoding="utf-8") as t:
                    json.dump(data, t, ensure_ascii=False, indent=1)
                index.writerow([name + ".pdf", family, "Courier" if family == "legacy_trailing" else font,
                                pages, len(data["rows"])])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
