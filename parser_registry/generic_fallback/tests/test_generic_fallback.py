"""Unit tests for the generic fallback plug-in (run with /usr/bin/python3 -m pytest)."""

import importlib.util
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[1]
_spec = importlib.util.spec_from_file_location("tallowmere_parser_generic_fallback", PACKAGE / "parser.py")
parser = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(parser)

PERIOD = "Statement period: 12/20/2025 to 01/19/2026\n"


@pytest.mark.parametrize("line, expected", [
    ("2026-01-05  Coffee shop  4.50", ("2026-01-05", "Coffee shop", 4.5)),
    ("01/05/2026  Grocery   -82.10   1,200.00", ("2026-01-05", "Grocery", -82.1)),
    ("1/5/26  Bus fare  (2.75)", ("2026-01-05", "Bus fare", -2.75)),
    ("01/05  Late fee  15.00 DR", ("2026-01-05", "Late fee", -15.0)),
    ("01/05  Refund  15.00 CR", ("2026-01-05", "Refund", 15.0)),
    ("Dec 28  Dec 29  Hotel stay  1,066.96-", ("2025-12-29", "Hotel stay", -1066.96)),
    ("January 7, 2026  Wire in  $2,000.00", ("2026-01-07", "Wire in", 2000.0)),
    ("7 Jan 2026  Señor Taco  12.00", ("2026-01-07", "Señor Taco", 12.0)),
])
def test_dated_amount_lines_become_rows(line, expected):
    result = parser.parse(PERIOD + line + "\n", "x.pdf")
    assert [(t["post_date"], t["description"], t["amount"]) for t in result["transactions"]] == [expected]
    assert result["transactions"][0]["row_confidence"] == 0.3


@pytest.mark.parametrize("line", [
    "01/01/2026  Beginning Balance  1,580.44",
    "01/31/2026  New balance  4,781.61",
    "01/05/2026  Deposit without an amount",
    "01/05/2026  1,200.00",
    "Marketplace 12  purchase  5.00",
    "Total for 01/05/2026  55.00",
])
def test_lines_that_are_not_transactions_are_skipped(line):
    assert parser.parse(PERIOD + line + "\n", "x.pdf")["transactions"] == []


def test_unsigned_amount_takes_its_direction_from_the_running_balance():
    text = ("01/02/2026  Opening deposit  100.00  1,100.00\n"
            "01/03/2026  Withdrawal  40.00  1,060.00\n"
            "01/04/2026  Deposit  10.00  1,070.00\n")
    rows = parser.parse(text, "x.pdf")["transactions"]
    assert [(t["amount"], t["balance"]) for t in rows] == [(100.0, 1100.0), (-40.0, 1060.0), (10.0, 1070.0)]


def test_period_account_and_warnings():
    text = ("Share Draft 0208817-09        Period: 01/01/2026 to 01/31/2026\n"
            "01/05/2026  Deposit  10.00\n"
            "03/07  Undated year  1.00\n")
    result = parser.parse(text, "x.pdf")
    assert (result["statement_start"], result["statement_end"], result["account_number"]) == \
        ("2026-01-01", "2026-01-31", "0208817-09")
    assert result["warnings"] == ["Generic fallback read 2 dated amount lines; check every row."]


def test_text_without_any_year_skips_year_less_dates_and_says_so():
    result = parser.parse("03/07  Something  1.00\n", "x.pdf")
    assert result["transactions"] == []
    assert result["warnings"] == ["Generic fallback read 0 dated amount lines; check every row.",
                                  "Skipped 1 lines whose date has no year."]


@pytest.mark.parametrize("date, post_date", [
    ("02/29/2024", "2024-02-29"),
    ("12/31/0150", "0150-12-31"),
    ("01/05/0026", "2026-01-05"),  # a year under 100 counts from 2000
    ("02/29/2025", None),
    ("13/13/2026", None),  # a month of 13 either way round
    ("01/00/2026", None),
])
def test_month_day_year_dates(date, post_date):
    result = parser.parse(f"{date}  Grocery   82.10   1,200.00\n", "x.pdf")
    assert [t["post_date"] for t in result["transactions"]] == ([post_date] if post_date else [])
    assert ("Skipped 1 lines whose date has no year." in result["warnings"]) == (post_date is None)
