"""Unit tests for the Birchline card plug-in (run with /usr/bin/python3 -m pytest)."""

import importlib.util
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[1]
_spec = importlib.util.spec_from_file_location("tallowmere_parser_birchline_card", PACKAGE / "parser.py")
parser = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(parser)

HEADER = """\
BIRCHLINE CARD SERVICES                                    Birchline Rewards Card
PO Box 4410, Tacoma WA 98401                  Account Number: XXXX XXXX XXXX 7731
                                            Billing Period: 12/15/25 - 01/14/26
Previous Balance            $1,842.19     Minimum Payment Due        $35.00
New Balance                 $2,310.55     Payment Due Date         02/08/26

Transactions
Trans Date   Post Date   Description                                  Amount
"""


def rows_of(body: str) -> list[tuple]:
    return [(t["post_date"], t["description"], t["amount"], t["balance"], t["row_confidence"])
            for t in parser.parse(HEADER + body, "x.pdf")["transactions"]]


@pytest.mark.parametrize("name, text, reaches", [
    ("own layout", HEADER + "Dec 16       Dec 16      STREAMLY                     11.99\n", True),
    ("card payment on a bank statement",
     "ALDERBROOK BANK\n01/10       BIRCHLINE CARD PAYMENT     1,370.12     3,106.91\n", False),
    ("other issuer with the same table",
     "OTHER CARD CO\nTrans Date   Post Date   Description   Amount\nMinimum Payment Due\nPayment Due Date\n",
     False),
    ("empty text", "", False),
])
def test_detect_reaches_threshold_only_for_its_layout(name, text, reaches):
    score = parser.detect(text)
    assert 0.0 <= score <= 1.0
    assert (score >= 0.8) == reaches, name


def test_rows_take_the_posting_date_the_period_year_and_the_ledger_sign():
    body = ("PAYMENTS AND OTHER CREDITS\n"
            "Dec 22       Dec 22      ONLINE PAYMENT - THANK YOU            -1,842.19\n"
            "PURCHASES\n"
            "Dec 31       Jan 02      CAFÉ FAÇADE PORTLAND OR                  13.52\n"
            "Jan 03       Jan 05      SKYWARD AIRLINES                       1,066.96\n")
    assert rows_of(body) == [
        ("2025-12-22", "ONLINE PAYMENT - THANK YOU", 1842.19, None, 0.95),
        ("2026-01-02", "CAFÉ FAÇADE PORTLAND OR", -13.52, None, 0.95),
        ("2026-01-05", "SKYWARD AIRLINES", -1066.96, None, 0.95),
    ]


def test_currency_memo_and_summary_lines_are_not_transactions():
    body = ("Dec 24       Dec 25      MÜLLER BÄCKEREI MÜNCHEN DE               22.93\n"
            "                            21.09 EUR @ 1.0871\n"
            "Total fees charged                               $0.69\n")
    assert rows_of(body) == [("2025-12-25", "MÜLLER BÄCKEREI MÜNCHEN DE", -22.93, None, 0.95)]


def test_posting_date_outside_the_period_is_flagged():
    [row] = parser.parse(HEADER + "Mar 01       Mar 02      LATE ITEM      5.00\n", "x.pdf")["transactions"]
    assert (row["row_confidence"], row["review_reason"]) == (0.6, "posting date outside the billing period")


def test_header_fields():
    result = parser.parse(HEADER, "x.pdf")
    assert (result["statement_start"], result["statement_end"], result["account_number"],
            result["transactions"]) == ("2025-12-15", "2026-01-14", "XXXX XXXX XXXX 7731", [])


ROWS = ["Dec 16       Dec 16      STREAMLY                     11.99",
        "Jan 3        Jan 5       SKYWARD AIRLINES          1,066.96"]
EXPECTED = [("2025-12-16", "STREAMLY", -11.99, None, 0.95),
            ("2026-01-05", "SKYWARD AIRLINES", -1066.96, None, 0.95)]


@pytest.mark.parametrize("name, text", [
    ("line feeds", HEADER + "\n".join(ROWS) + "\n"),
    ("carriage returns and line feeds", (HEADER + "\n".join(ROWS)).replace("\n", "\r\n")),
    ("carriage returns", (HEADER + "\n".join(ROWS)).replace("\n", "\r")),
    ("page break between the rows", HEADER + ROWS[0] + "\f" + ROWS[1]),
    ("line separator between the rows", HEADER + ROWS[0] + "\u2028" + ROWS[1]),
    ("a row as the first line", ROWS[0] + "\n" + HEADER + ROWS[1]),
])
def test_rows_are_read_whatever_breaks_the_lines(name, text):
    rows = [(t["post_date"], t["description"], t["amount"], t["balance"], t["row_confidence"])
            for t in parser.parse(text, "x.pdf")["transactions"]]
    assert rows == EXPECTED, name


def test_a_leap_day_inside_the_period_keeps_its_year():
    text = HEADER.replace("12/15/25 - 01/14/26", "02/15/24 - 03/14/24") + \
        "Feb 28       Feb 29      LEAP DAY STORE               5.00\n"
    [row] = parser.parse(text, "x.pdf")["transactions"]
    assert (row["post_date"], row["row_confidence"]) == ("2024-02-29", 0.95)
