#!/usr/bin/python3
"""A second set of statements for the fallback accuracy benchmark, drawn by a
different hand from bench/make_fallback_corpus.py, with their truth.

Seven families of fictional institutions, in layouts that banks and card
issuers print and that the first set does not draw:

  uk_current        Paid out / Paid in / Balance (or Money out / Money in),
                    "05 Jan 2026" or "05 Jan 26" dates printed only on a day's
                    first row, the balance only on a day's last, balance
                    brought and carried forward on every page, descriptions
                    wrapped with the figures on their first or last line
  card_reference    transaction and posting dates as "Jan 5" over a period
                    across a new year, a reference column between description
                    and amount, "$1,234.56" and "-$45.00", a summary box,
                    page heads with the masked card number and "Page 2 of 3"
  card_sections     one "01/05" date, every amount printed positive under
                    "Payments and Other Credits", "Purchases", "Fees Charged",
                    "Interest Charged" headings with totals lines, "Account
                    ending in"
  market_iso        money market account, "2026-01-05" dates, one signed
                    amount column with dollar signs and a balance, wrapped
                    descriptions with the figures on the last line
  booking_value     booking and value dates "05.01.2026" (value date before
                    or after the booking date), Debit / Credit / Balance,
                    amounts without thousands separators
  checking_sections sections of positive amounts (deposits, card and
                    electronic withdrawals, checks, fees), a summary with
                    counts before the figures, a daily ending balance table
                    whose dated figures are no transactions
  quiet_savings     a savings statement with interest only, or with no
                    transactions at all

Truth per row: the posting date, the description as printed (a wrapped
description's lines joined by one space; a reference column's text is part of
it, as it stands between the date and the amount), and the amount in cents,
money in positive. Writes NAME.pdf and NAME.json (the format of
make_fallback_corpus.py) and index.csv. Seeded.

Usage: /usr/bin/python3 bench/make_unseen_statements.py OUTPUT_DIR [--per-family N] [--seed S]
"""

from __future__ import annotations

import argparse
import csv
import datetime as dt
import json
import os
import random
import sys

from reportlab.lib.pagesizes import letter
from reportlab.pdfbase.pdfmetrics import stringWidth
from reportlab.pdfgen import canvas

WIDTH, HEIGHT = letter
BOLD = {"Helvetica": "Helvetica-Bold", "Times-Roman": "Times-Bold", "Courier": "Courier-Bold"}
MONTH_ABBR = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
MONTH_NAME = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
              "October", "November", "December"]

BANKS = ["Harrowgate Building Society", "Fenwick & Lowe Bank", "Brindle Point Card Services",
         "Kestrel Ridge Bank", "Ostara Cantonal Bank", "Juniper Flats Savings", "Willowmere Trust Co."]

CHECKING_OUT = [
    "POS DEBIT 7-ELEVEN 35012 DALLAS TX", "TRANSFER TO ACCT 12345678", "ACH DEBIT VERIZON WIRELESS 800-922-0204",
    "DEBIT CARD PURCHASE 01/03 KROGER #612 COLUMBUS OH", "ATM WITHDRAWAL 1200 MAIN ST", "BILL PAY ELECTRIC CO-OP ACCT 99817",
    "Recurring Card Purchase 12/30 Spotify USA 877-778-1161 NY", "ONLINE PMT GEICO *AUTO 800-841-3000",
    "WIRE OUT REF 20260105-0042", "Card Purchase With Pin 01/02 Shell Oil 57444 Houston TX Card 4471",
]
CHECKING_IN = ["DIRECT DEP ACME WIDGETS PAYROLL PPD ID: 1234567890", "ZELLE FROM K. NAKAMURA CONF# 8HD72K",
               "MOBILE DEPOSIT REF 4471", "TRANSFER FROM SAVINGS 4417", "REFUND AMAZON.COM*AB12C"]
UK_OUT = ["DD THAMES WATER UTILITI", "CARD PAYMENT TO TESCO STORES 3185 ON 03 JAN", "BP BRITISH GAS 601234567",
          "SO RENT FLAT 2 14 ALMA RD", "CASH ATM 04JAN 14:32 HIGH ST", "VIS CO-OP GROUP 070374 LEEDS",
          "DD COUNCIL TAX 20/21 REF 88123", "CARD PAYMENT TO TRAINLINE.COM ON 28 DEC LONDON"]
UK_IN = ["BGC SALARY NORTHWIND LTD", "FPI J SMITH REF 1147 DINNER", "TFR FROM 40-11-22 91827364",
         "CR INTEREST", "FASTER PAYMENT RECEIVED FROM M PATEL"]
CARD_BUY = ["AMAZON.COM*AB12C 206-555-0100 WA", "SQ *RIVERSIDE BAGELS Brooklyn NY", "UNITED 0162318843211 800-932-2732 TX",
            "PAYPAL *EBAY 402-935-7733 CA", "SHELL OIL 57444213502 HOUSTON TX", "NETFLIX.COM 866-579-7172 CA",
            "WALGREENS #12345 CHICAGO IL", "UBER *EATS 8005928996 CA", "TST* THE 1855 TAVERN ALBANY NY",
            "HOTEL 21C MUSEUM NASHVILLE TN"]
CARD_CREDIT = ["PAYMENT THANK YOU", "AUTOPAY PAYMENT - THANK YOU 12/22", "RETURN: TARGET 00012345",
               "STATEMENT CREDIT 5% CASH BACK"]
CARD_FEES = ["LATE FEE", "FOREIGN TRANSACTION FEE", "ANNUAL MEMBERSHIP FEE"]
CARD_INTEREST = ["PURCHASE INTEREST CHARGE", "INTEREST CHARGE ON CASH ADVANCES"]
EURO_OUT = ["Card payment Migros Zurich 12.01", "Standing order rent Bahnhofstr 4", "e-banking order Swisscom AG",
            "Debit LSV Krankenkasse 2026/01", "Cash withdrawal ATM 0815 Bern", "TWINT payment Coop 4410"]
EURO_IN = ["Salary January Helvetia Systems AG", "Credit transfer L. Meier ref 4471", "Interest credit"]


def money(cents: int, dollar: bool = False, sep: bool = True) -> str:
    whole, frac = divmod(abs(cents), 100)
    return f"{'$' if dollar else ''}{whole:,}.{frac:02d}" if sep else f"{whole}.{frac:02d}"


def signed_dollars(cents: int) -> str:
    return ("-" if cents < 0 else "") + money(cents, dollar=True)


class Doc:
    """Pages of text placed by position; drawn at the end, when the page
    count is known for the "Page n of N" lines."""

    def __init__(self, font: str, size: float, head, foot):
        self.font, self.size = font, size
        self.step = size * 1.45
        self.head, self.foot = head, foot
        self.pages: list[list[tuple]] = []
        self.y = 0.0

    def new_page(self):
        self.pages.append([])
        self.y = HEIGHT - 48
        self.head(self, len(self.pages))

    def need(self, lines: int) -> bool:
        """Starts a new page when `lines` do not fit; says whether it did."""
        if not self.pages or self.y - lines * self.step < 72:
            self.new_page()
            return True
        return False

    def text(self, x: float, s: str, bold: bool = False, align: str = "left", size: float | None = None):
        self.pages[-1].append((x, self.y, s, bold, align, size or self.size))

    def down(self, lines: float = 1):
        self.y -= self.step * lines

    def width(self, s: str) -> float:
        return stringWidth(s, self.font, self.size)

    def wrap(self, s: str, width: float) -> list[str]:
        lines, current = [], ""
        for word in s.split():
            trial = f"{current} {word}" if current else word
            if current and self.width(trial) > width:
                lines.append(current)
                current = word
            else:
                current = trial
        return lines + [current]

    def save(self, path: str) -> int:
        c = canvas.Canvas(path, pagesize=letter, invariant=1, pageCompression=0)
        for number, ops in enumerate(self.pages, start=1):
            self.foot(ops, number, len(self.pages), self)
            for x, y, s, bold, align, size in ops:
                c.setFont(BOLD[self.font] if bold else self.font, size)
                if align == "right":
                    c.drawRightString(x, y, s)
                else:
                    c.drawString(x, y, s)
            c.showPage()
        c.save()
        return len(self.pages)


def page_foot(words: str = "Page {n} of {total}"):
    def foot(ops, n, total, doc):
        ops.append((WIDTH - 50, 40, words.format(n=n, total=total), False, "right", doc.size - 1))
        if n < total:
            ops.append((50, 40, "continued on next page", False, "left", doc.size - 1))
    return foot


def period(rng: random.Random, across_year: bool) -> tuple[dt.date, dt.date]:
    if across_year:
        start = dt.date(rng.choice([2024, 2025, 2026]), 12, rng.randint(2, 20))
    else:
        start = dt.date(rng.choice([2025, 2026]), rng.randint(1, 11), rng.randint(1, 20))
    return start, start + dt.timedelta(days=rng.randint(27, 31))


def days(rng: random.Random, start: dt.date, end: dt.date, count: int) -> list[dt.date]:
    span = (end - start).days
    return sorted(start + dt.timedelta(days=rng.randint(0, span)) for _ in range(count))


def cents_between(rng: random.Random, low: float, high: float) -> int:
    return rng.randint(int(low * 100), int(high * 100))


def flows(rng, start, end, count, opening, share_out, outs, out_range, ins, in_range) -> list[dict]:
    """Dated rows of an account that never goes below zero (these layouts
    print no sign on a balance): a withdrawal the balance cannot cover
    becomes a deposit."""
    rows, balance = [], opening
    for day in days(rng, start, end, count):
        cents = -cents_between(rng, *out_range) if rng.random() < share_out else 0
        if cents == 0 or balance + cents < 0:
            cents = cents_between(rng, *in_range)
        balance += cents
        rows.append({"date": day, "description": rng.choice(outs if cents < 0 else ins), "cents": cents})
    return rows


def truth(family: str, account: str, start: dt.date, end: dt.date, rows: list[dict]) -> dict:
    digits = [c for c in account if c.isdigit()]
    return {"family": family, "account_number": account, "account_last4": "".join(digits[-4:]),
            "statement_start": start.isoformat(), "statement_end": end.isoformat(),
            "rows": [{"post_date": r["date"].isoformat(), "description": r["description"], "cents": r["cents"]}
                     for r in rows]}


def digits(rng: random.Random, n: int) -> str:
    return "".join(rng.choice("0123456789") for _ in range(n))


# ---------------------------------------------------------------------------
# Families


def uk_current(rng, font, size, count):
    start, end = period(rng, rng.random() < 0.4)
    short_year = rng.random() < 0.5
    money_words = rng.random() < 0.5
    figures_last = rng.random() < 0.5  # a wrapped description's figures on its last line
    account = digits(rng, 8)
    sort_code = f"{digits(rng, 2)}-{digits(rng, 2)}-{digits(rng, 2)}"
    bank = rng.choice(BANKS[:2])
    opening = cents_between(rng, 200, 4000)
    rows = flows(rng, start, end, count, opening, 0.7, UK_OUT, (2, 300), UK_IN, (20, 1500))
    x_date, x_desc, x_out, x_in, x_bal = 50, 112, 390, 470, 560
    heads = ["Money out", "Money in"] if money_words else ["Paid out", "Paid in"]

    def fmt(day):
        return f"{day.day:02d} {MONTH_ABBR[day.month - 1]} {day.year % 100:02d}" if short_year \
            else f"{day.day:02d} {MONTH_ABBR[day.month - 1]} {day.year}"

    def head(d, n):
        d.text(50, bank, bold=True, size=d.size + 3)
        d.down(1.6)
        d.text(50, "Your Current Account statement")
        d.text(330, f"Sort code {sort_code}   Account number {account}")
        d.down()
        if n == 1:
            d.text(50, f"Statement period {start.day} {MONTH_NAME[start.month - 1]} {start.year} to "
                       f"{end.day} {MONTH_NAME[end.month - 1]} {end.year}")
            d.down()
            d.text(50, "Mr R J Pembleton, 14 Alma Road, Leeds LS6 2AH")
            d.down(1.5)
        d.down()
        d.text(x_date, "Date", bold=True)
        d.text(x_desc, "Payment type and details" if money_words else "Description", bold=True)
        d.text(x_out, heads[0], bold=True, align="right")
        d.text(x_in, heads[1], bold=True, align="right")
        d.text(x_bal, "Balance", bold=True, align="right")
        d.down()

    doc = Doc(font, size, head, page_foot())
    balance = opening
    doc.need(3)
    doc.text(x_desc, "BALANCE BROUGHT FORWARD")
    doc.text(x_bal, money(balance), align="right")
    doc.down()
    previous_day = None
    for i, row in enumerate(rows):
        balance += row["cents"]
        last_of_day = i + 1 == len(rows) or rows[i + 1]["date"] != row["date"]
        # The column is about 210 points wide; some rows wrap in a narrower one.
        lines = doc.wrap(row["description"], 150 if rng.random() < 0.25 else 210)
        if doc.need(len(lines) + 1):
            previous_day = None  # a new page shows the date again
        for k, line in enumerate(lines):
            if k == 0 and row["date"] != previous_day:
                doc.text(x_date, fmt(row["date"]))
            doc.text(x_desc, line)
            if k == (len(lines) - 1 if figures_last else 0):
                doc.text(x_out if row["cents"] < 0 else x_in, money(row["cents"]), align="right")
                if last_of_day:
                    doc.text(x_bal, money(balance), align="right")
            doc.down()
        previous_day = row["date"]
        row["description"] = " ".join(lines)
        if doc.y - doc.step * 3 < 72 and i + 1 < len(rows):
            doc.text(x_desc, "BALANCE CARRIED FORWARD")
            doc.text(x_bal, money(balance), align="right")
            doc.new_page()
            doc.text(x_desc, "BALANCE BROUGHT FORWARD")
            doc.text(x_bal, money(balance), align="right")
            doc.down()
            previous_day = None
    doc.text(x_desc, "BALANCE CARRIED FORWARD")
    doc.text(x_bal, money(balance), align="right")
    return doc, truth("uk_current", account, start, end, rows)


def _card_rows(rng, start, end, count, with_fees: bool):
    rows = []
    for day in days(rng, start, end, count):
        kind = rng.choices(["buy", "credit"], [0.85, 0.15])[0]
        if kind == "buy":
            rows.append({"date": day, "description": rng.choice(CARD_BUY), "cents": -cents_between(rng, 3, 600),
                         "kind": "buy"})
        else:
            rows.append({"date": day, "description": rng.choice(CARD_CREDIT), "cents": cents_between(rng, 20, 900),
                         "kind": "credit"})
    if with_fees:
        if rng.random() < 0.5:
            rows.append({"date": end, "description": rng.choice(CARD_FEES), "cents": -rng.choice([2900, 3900, 9500]),
                         "kind": "fee"})
        rows.append({"date": end, "description": rng.choice(CARD_INTEREST), "cents": -cents_between(rng, 1, 90),
                     "kind": "interest"})
    return rows


def _card_summary(doc, opening, rows, dollars_signed: bool):
    pay = sum(r["cents"] for r in rows if r["cents"] > 0)
    buy = -sum(r["cents"] for r in rows if r["kind"] == "buy")
    fees = -sum(r["cents"] for r in rows if r["kind"] == "fee")
    interest = -sum(r["cents"] for r in rows if r["kind"] == "interest")
    new = opening + buy + fees + interest - pay
    lines = [("Previous Balance", money(opening, True)),
             ("Payment, Credits", f"-{money(pay, True)}" if dollars_signed else money(pay, True)),
             ("Purchases", f"+{money(buy, True)}" if dollars_signed else money(buy, True)),
             ("Cash Advances", "$0.00"), ("Fees Charged", money(fees, True)),
             ("Interest Charged", money(interest, True)), ("New Balance", money(new, True))]
    doc.text(50, "ACCOUNT SUMMARY", bold=True)
    doc.text(330, "PAYMENT INFORMATION", bold=True)
    doc.down()
    extra = [("Minimum Payment Due", money(max(2500, new // 50), True)), ("Credit Limit", "$12,000.00"),
             ("Available Credit", money(max(0, 1200000 - new), True))]
    for k, (label, figure) in enumerate(lines):
        doc.text(50, label)
        doc.text(270, figure, align="right")
        if k < len(extra):
            doc.text(330, extra[k][0])
            doc.text(560, extra[k][1], align="right")
        doc.down()
    doc.down()


def card_reference(rng, font, size, count):
    start, end = period(rng, rng.random() < 0.6)
    account = f"XXXX XXXX XXXX {digits(rng, 4)}"
    bank = BANKS[2]
    rows = _card_rows(rng, start, end, count, True)
    rows.sort(key=lambda r: r["date"])
    opening = cents_between(rng, 0, 3000)
    x_tr, x_post, x_desc, x_ref, x_amt = 50, 100, 150, 400, 560

    def mmm(day):
        return f"{MONTH_ABBR[day.month - 1]} {day.day}"

    def head(d, n):
        d.text(50, bank, bold=True, size=d.size + 3)
        d.text(560, f"Account Number: {account}", align="right")
        d.down(1.6)
        if n == 1:
            d.text(50, f"Billing Period: {mmm(start)}, {start.year} - {mmm(end)}, {end.year}")
            d.down(1.5)
            _card_summary(d, opening, rows, True)
            d.text(50, "TRANSACTIONS", bold=True)
        else:
            d.text(50, "TRANSACTIONS (continued)", bold=True)
        d.down()
        d.text(x_tr, "Trans Date", bold=True)
        d.text(x_post, "Post Date", bold=True)
        d.text(x_desc, "Description", bold=True)
        d.text(x_ref, "Reference", bold=True)
        d.text(x_amt, "Amount", bold=True, align="right")
        d.down()

    doc = Doc(font, size, head, page_foot())
    for row in rows:
        posted = row["date"]
        made = posted - dt.timedelta(days=rng.randint(0, 3)) if row["kind"] in ("buy", "credit") else posted
        ref = digits(rng, rng.choice([7, 11])) if rng.random() < 0.8 else ""
        doc.need(1)
        doc.text(x_tr, mmm(made))
        doc.text(x_post, mmm(posted))
        text = doc.wrap(row["description"], x_ref - x_desc - 8)[0]
        row["description"] = f"{text} {ref}".strip()
        doc.text(x_desc, text)
        if ref:
            doc.text(x_ref, ref)
        # The issuer's sign: a payment prints as "-$45.00", a purchase as "$45.00".
        doc.text(x_amt, signed_dollars(-row["cents"]), align="right")
        doc.down()
    return doc, truth("card_reference", account, start, end, rows)


def card_sections(rng, font, size, count):
    start, end = period(rng, rng.random() < 0.6)
    last4 = digits(rng, 4)
    account = last4
    bank = BANKS[3]
    rows = _card_rows(rng, start, end, count, True)
    opening = cents_between(rng, 0, 3000)
    x_date, x_desc, x_amt = 50, 110, 560
    order = [("PAYMENTS AND OTHER CREDITS", "credit"), ("PURCHASES", "buy"), ("FEES CHARGED", "fee"),
             ("INTEREST CHARGED", "interest")]

    def head(d, n):
        d.text(50, bank, bold=True, size=d.size + 3)
        d.text(560, f"Account ending in {last4}", align="right")
        d.down(1.6)
        if n == 1:
            d.text(50, f"Opening/Closing Date {start.month:02d}/{start.day:02d}/{start.year % 100:02d} - "
                       f"{end.month:02d}/{end.day:02d}/{end.year % 100:02d}")
            d.down(1.5)
            _card_summary(d, opening, rows, True)
        d.text(x_date, "Date of Transaction", bold=True)
        d.text(x_desc + 40, "Merchant Name or Transaction Description", bold=True)
        d.text(x_amt, "$ Amount", bold=True, align="right")
        d.down()

    doc = Doc(font, size, head, page_foot("Page {n} of {total}"))
    ordered = []
    for title, kind in order:
        group = sorted((r for r in rows if r["kind"] == kind), key=lambda r: r["date"])
        if not group:
            continue
        doc.need(3)
        doc.text(x_date, title, bold=True)
        doc.down()
        for row in group:
            if doc.need(1):
                doc.text(x_date, f"{title} (CONTINUED)", bold=True)
                doc.down()
            doc.text(x_date, f"{row['date'].month:02d}/{row['date'].day:02d}")
            doc.text(x_desc, row["description"])
            doc.text(x_amt, money(row["cents"]), align="right")
            doc.down()
            ordered.append(row)
        total = sum(abs(r["cents"]) for r in group)
        doc.text(x_desc, f"Total {title.lower()} for this period")
        doc.text(x_amt, money(total, True), align="right")
        doc.down(1.5)
    doc.need(2)
    doc.text(50, f"{end.year} Totals Year-to-Date")
    doc.down()
    doc.text(50, f"Total fees charged in {end.year}")
    doc.text(300, money(-sum(r["cents"] for r in rows if r["kind"] == "fee"), True), align="right")
    doc.down()
    return doc, truth("card_sections", account, start, end, ordered)


def market_iso(rng, font, size, count):
    start, end = period(rng, rng.random() < 0.3)
    account = f"{digits(rng, 4)}-{digits(rng, 6)}"
    bank = BANKS[6]
    opening = cents_between(rng, 5000, 90000)
    rows = flows(rng, start, end, count, opening, 0.55, CHECKING_OUT, (5, 2500), CHECKING_IN, (5, 3000))
    x_date, x_desc, x_amt, x_bal = 50, 120, 470, 560
    words = rng.choice([("Date", "Transaction", "Amount", "Balance"),
                        ("Posting Date", "Details", "Debit/Credit", "Balance")])

    def head(d, n):
        d.text(50, bank, bold=True, size=d.size + 3)
        d.down(1.6)
        d.text(50, f"Money Market Account    Account No. {account}")
        d.down()
        if n == 1:
            d.text(50, f"Statement Period: {start.isoformat()} to {end.isoformat()}")
            d.down()
            d.text(50, f"Beginning Balance {money(opening, True)}")
            d.down()
            d.text(50, f"Ending Balance {money(opening + sum(r['cents'] for r in rows), True)}")
            d.down(1.5)
        for x, word, align in zip((x_date, x_desc, x_amt, x_bal), words, ("left", "left", "right", "right")):
            d.text(x, word, bold=True, align=align)
        d.down()

    doc = Doc(font, size, head, page_foot("Page {n} of {total}"))
    balance = opening
    for row in rows:
        balance += row["cents"]
        lines = doc.wrap(row["description"], 180 if rng.random() < 0.3 else 270)
        doc.need(len(lines))
        for k, line in enumerate(lines):
            if k == 0:
                doc.text(x_date, row["date"].isoformat())
            doc.text(x_desc, line)
            if k == len(lines) - 1:
                doc.text(x_amt, signed_dollars(row["cents"]), align="right")
                doc.text(x_bal, money(balance, True), align="right")
            doc.down()
        row["description"] = " ".join(lines)
    return doc, truth("market_iso", account, start, end, rows)


def booking_value(rng, font, size, count):
    start = dt.date(rng.choice([2025, 2026]), rng.randint(1, 12), 1)
    end = dt.date(start.year + start.month // 12, start.month % 12 + 1, 1) - dt.timedelta(days=1)
    account = f"{digits(rng, 4)} {digits(rng, 4)} {digits(rng, 4)}"
    bank = BANKS[4]
    opening = cents_between(rng, 1000, 30000)
    rows = flows(rng, start, end, count, opening, 0.7, EURO_OUT, (5, 1800), EURO_IN, (50, 7000))
    x_book, x_value, x_desc, x_debit, x_credit, x_bal = 50, 108, 166, 420, 490, 560

    def dotted(day):
        return f"{day.day:02d}.{day.month:02d}.{day.year}"

    def head(d, n):
        d.text(50, bank, bold=True, size=d.size + 3)
        d.down(1.6)
        d.text(50, f"Account statement   Account no. {account}   Currency USD")
        d.down()
        if n == 1:
            d.text(50, f"Period {dotted(start)} - {dotted(end)}")
            d.down(1.5)
        d.text(x_book, "Booking", bold=True)
        d.text(x_value, "Value", bold=True)
        d.text(x_desc, "Text", bold=True)
        d.text(x_debit, "Debit", bold=True, align="right")
        d.text(x_credit, "Credit", bold=True, align="right")
        d.text(x_bal, "Balance", bold=True, align="right")
        d.down()

    doc = Doc(font, size, head, page_foot("{n}/{total}"))
    doc.need(2)
    doc.text(x_desc, "Opening balance")
    doc.text(x_bal, money(opening, sep=False), align="right")
    doc.down()
    balance = opening
    for row in rows:
        balance += row["cents"]
        value = row["date"] + dt.timedelta(days=rng.choice([-2, -1, 0, 0, 0, 1, 2]))
        doc.need(1)
        doc.text(x_book, dotted(row["date"]))
        doc.text(x_value, dotted(value))
        doc.text(x_desc, row["description"])
        doc.text(x_debit if row["cents"] < 0 else x_credit, money(row["cents"], sep=False), align="right")
        doc.text(x_bal, money(balance, sep=False), align="right")
        doc.down()
    doc.need(1)
    doc.text(x_desc, "Closing balance")
    doc.text(x_bal, money(balance, sep=False), align="right")
    return doc, truth("booking_value", account, start, end, rows)


def checking_sections(rng, font, size, count):
    start, end = period(rng, rng.random() < 0.3)
    account = digits(rng, 15)
    bank = BANKS[5]
    opening = cents_between(rng, 1000, 9000)
    sections = [("DEPOSITS AND ADDITIONS", 1, CHECKING_IN), ("ATM & DEBIT CARD WITHDRAWALS", -1, CHECKING_OUT[:4]),
                ("ELECTRONIC WITHDRAWALS", -1, CHECKING_OUT[4:]), ("CHECKS PAID", -1, None), ("FEES", -1, None)]
    by_section = {title: [] for title, _, _ in sections}
    check = rng.randint(1000, 5000)
    for day in days(rng, start, end, count):
        title, sign, pool = rng.choices(sections[:4], [0.25, 0.35, 0.3, 0.1])[0]
        if pool is None:
            check += 1
            text = f"CHECK {check}"
        else:
            text = rng.choice(pool)
        by_section[title].append({"date": day, "description": text,
                                  "cents": sign * cents_between(rng, 5, 2000 if sign < 0 else 3000)})
    if rng.random() < 0.5:
        by_section["FEES"].append({"date": end, "description": "Monthly Service Fee", "cents": -1200})
    all_rows = [r for title, _, _ in sections for r in by_section[title]]
    closing = opening + sum(r["cents"] for r in all_rows)
    x_date, x_desc, x_amt = 50, 110, 560

    def head(d, n):
        d.text(50, bank, bold=True, size=d.size + 3)
        d.text(560, f"Account Number: {account}", align="right")
        d.down(1.6)
        if n == 1:
            d.text(50, f"{MONTH_NAME[start.month - 1]} {start.day}, {start.year} through "
                       f"{MONTH_NAME[end.month - 1]} {end.day}, {end.year}")
            d.down(1.5)

    doc = Doc(font, size, head, page_foot("Page {n} of {total}"))
    doc.need(10)
    doc.text(50, "CHECKING SUMMARY", bold=True)
    doc.text(400, "INSTANCES", bold=True, align="right")
    doc.text(x_amt, "AMOUNT", bold=True, align="right")
    doc.down()
    doc.text(50, "Beginning Balance")
    doc.text(x_amt, money(opening, True), align="right")
    doc.down()
    for title, sign, _ in sections:
        group = by_section[title]
        doc.text(50, title.title().replace("And", "and"))
        doc.text(400, str(len(group)), align="right")
        total = sum(r["cents"] for r in group)
        doc.text(x_amt, ("-" if total < 0 else "") + money(total, True), align="right")
        doc.down()
    doc.text(50, "Ending Balance")
    doc.text(400, str(len(all_rows)), align="right")
    doc.text(x_amt, ("-" if closing < 0 else "") + money(closing, True), align="right")
    doc.down(1.5)
    for title, _, _ in sections:
        group = sorted(by_section[title], key=lambda r: r["date"])
        if not group:
            continue
        doc.need(4)
        doc.text(50, title, bold=True)
        doc.down()
        doc.text(x_date, "DATE", bold=True)
        doc.text(x_desc, "DESCRIPTION", bold=True)
        doc.text(x_amt, "AMOUNT", bold=True, align="right")
        doc.down()
        for row in group:
            doc.need(1)
            doc.text(x_date, f"{row['date'].month:02d}/{row['date'].day:02d}")
            doc.text(x_desc, row["description"])
            doc.text(x_amt, money(row["cents"], True), align="right")
            doc.down()
        doc.text(x_desc, f"Total {title.title().replace('And', 'and')}", bold=True)
        doc.text(x_amt, money(sum(abs(r["cents"]) for r in group), True), bold=True, align="right")
        doc.down(1.5)
    # Daily ending balances: dated figures that are no transactions.
    doc.need(4)
    doc.text(50, "DAILY ENDING BALANCE", bold=True)
    doc.down()
    doc.text(50, "DATE", bold=True)
    doc.text(140, "AMOUNT", bold=True, align="right")
    doc.text(200, "DATE", bold=True)
    doc.text(290, "AMOUNT", bold=True, align="right")
    doc.down()
    balance = opening
    daily = {}
    for row in sorted(all_rows, key=lambda r: r["date"]):
        balance += row["cents"]
        daily[row["date"]] = balance
    items = sorted(daily.items())
    for k in range(0, len(items), 2):
        doc.need(1)
        for j, (day, figure) in enumerate(items[k:k + 2]):
            doc.text(50 + 150 * j, f"{day.month:02d}/{day.day:02d}")
            doc.text(140 + 150 * j, ("-" if figure < 0 else "") + money(figure, True), align="right")
        doc.down()
    return doc, truth("checking_sections", account, start, end, all_rows)


def quiet_savings(rng, font, size, count):
    start = dt.date(rng.choice([2025, 2026]), rng.randint(1, 12), 1)
    end = dt.date(start.year + start.month // 12, start.month % 12 + 1, 1) - dt.timedelta(days=1)
    account = f"{digits(rng, 3)}-{digits(rng, 7)}"
    bank = BANKS[6]
    opening = cents_between(rng, 500, 50000)
    rows = []
    if rng.random() < 0.6:
        rows.append({"date": end, "description": rng.choice(["Interest Paid", "Dividend Deposit",
                                                             "INTEREST PAYMENT 0.50% APY"]),
                     "cents": max(1, opening // 2400)})
    closing = opening + sum(r["cents"] for r in rows)

    def head(d, n):
        d.text(50, bank, bold=True, size=d.size + 3)
        d.down(1.6)
        d.text(50, f"Statement Savings   Account Number: {account}")
        d.down()
        d.text(50, f"Statement Period {MONTH_NAME[start.month - 1]} {start.day}, {start.year} through "
                   f"{MONTH_NAME[end.month - 1]} {end.day}, {end.year}")
        d.down(1.5)

    doc = Doc(font, size, head, page_foot("Page {n} of {total}"))
    doc.need(8)
    doc.text(50, f"Beginning balance on {MONTH_NAME[start.month - 1]} {start.day}, {start.year}")
    doc.text(400, money(opening, True), align="right")
    doc.down()
    doc.text(50, "Interest paid this period")
    doc.text(400, money(sum(r["cents"] for r in rows), True), align="right")
    doc.down()
    doc.text(50, "Annual Percentage Yield Earned 0.50%")
    doc.down()
    doc.text(50, f"Ending balance on {MONTH_NAME[end.month - 1]} {end.day}, {end.year}")
    doc.text(400, money(closing, True), align="right")
    doc.down(1.5)
    if rows:
        doc.text(50, "Date", bold=True)
        doc.text(110, "Description", bold=True)
        doc.text(470, "Amount", bold=True, align="right")
        doc.text(560, "Balance", bold=True, align="right")
        doc.down()
        for row in rows:
            doc.text(50, f"{row['date'].month:02d}/{row['date'].day:02d}/{row['date'].year}")
            doc.text(110, row["description"])
            doc.text(470, money(row["cents"]), align="right")
            doc.text(560, money(closing), align="right")
            doc.down()
    else:
        doc.text(50, "There were no deposits or withdrawals during this statement period.")
        doc.down()
    return doc, truth("quiet_savings", account, start, end, rows)


BUILDERS = {f.__name__: f for f in (uk_current, card_reference, card_sections, market_iso, booking_value,
                                    checking_sections, quiet_savings)}


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Generate the second fallback accuracy corpus.")
    parser.add_argument("output")
    parser.add_argument("--per-family", type=int, default=20)
    parser.add_argument("--seed", type=int, default=2107)
    args = parser.parse_args(argv[1:])
    os.makedirs(args.output, exist_ok=True)
    rng = random.Random(args.seed * 7 + 1)
    with open(os.path.join(args.output, "index.csv"), "w", encoding="utf-8", newline="") as f:
        index = csv.writer(f, lineterminator="\n")
        index.writerow(["file", "family", "font", "pages", "rows"])
        for family, build in BUILDERS.items():
            for number in range(1, args.per_family + 1):
                font = rng.choice(list(BOLD))
                size = rng.choice([7.5, 8, 8.5, 9])
                count = rng.choice([3, 10, 24, 40, 65, 100])
                name = f"u_{family}_{number:03d}"
                doc, data = build(random.Random(rng.randrange(1 << 30)), font, size, count)
                pages = doc.save(os.path.join(args.output, name + ".pdf"))
                with open(os.path.join(args.output, name + ".json"), "w", encoding="utf-8") as t:
                    json.dump(data, t, ensure_ascii=False, indent=1)
                index.writerow([name + ".pdf", family, font, pages, len(data["rows"])])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
