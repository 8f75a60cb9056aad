"""Unit tests for the Alderbrook checking plug-in (run with /usr/bin/python3 -m pytest)."""

import importlib.util
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[1]
_spec = importlib.util.spec_from_file_location("tallowmere_parser_alderbrook_checking",
                                               PACKAGE / "parser.py")
parser = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(parser)

HEADER = """\
ALDERBROOK BANK                                              Everyday Checking Statement
1200 Harbor Avenue           Statement Period: {period}
alderbrookbank.example                                 Account Number: 4417-2093-8815

Transaction Details
Date        Description                          Withdrawals      Deposits        Balance

"""
JANUARY = "January 1, 2026 through January 31, 2026"


def statement(rows: str, period: str = JANUARY) -> str:
    return HEADER.format(period=period) + rows


def rows_of(text: str) -> list[tuple]:
    return [(t["post_date"], t["description"], t["amount"], t["balance"], t["row_confidence"])
            for t in parser.parse(text, "x.pdf")["transactions"]]


@pytest.mark.parametrize("name, text, reaches", [
    ("own layout", statement("01/01       Beginning Balance                                   100.00\n"), True),
    ("bank named only in a transfer line",
     "CEDARMONT BROKERAGE\nCash Activity\n01/13/2026  Transfer In  FROM ALDERBROOK BANK CHK  500.00  9.00\n",
     False),
    ("letterhead without the table", "ALDERBROOK BANK\nSavings notice\n", False),
    ("empty text", "", False),
])
def test_detect_reaches_threshold_only_for_its_layout(name, text, reaches):
    score = parser.detect(text)
    assert 0.0 <= score <= 1.0
    assert (score >= 0.8) == reaches, name


def test_direction_comes_from_the_running_balance():
    # Column positions deliberately swapped: the balance decides, not the column.
    text = statement(
        "01/01       Beginning Balance                                                1,000.00\n"
        "01/02       PAYROLL                                     250.00                 1,250.00\n"
        "01/03       RENT                                                   900.00        350.00\n")
    assert rows_of(text) == [
        ("2026-01-02", "PAYROLL", 250.0, 1250.0, 0.95),
        ("2026-01-03", "RENT", -900.0, 350.0, 0.95),
    ]


def test_unreconciled_row_falls_back_to_the_column_and_is_flagged():
    text = statement(
        "01/01       Beginning Balance                                                1,000.00\n"
        "01/02       MYSTERY DEBIT                               10.00                  5,000.00\n")
    [row] = parser.parse(text, "x.pdf")["transactions"]
    assert (row["amount"], row["row_confidence"], row["review_reason"]) == \
        (-10.0, 0.6, "running balance does not reconcile")


def test_indented_line_continues_the_description_and_pending_items_are_skipped():
    text = statement(
        "01/01       Beginning Balance                                                1,000.00\n"
        "01/15       ACH CREDIT PAYROLL                                    3,480.86   4,480.86\n"
        "            PPD ID: 9100988267\n"
        "01/31       Ending Balance                                                   4,480.86\n"
        "\nPending Transactions\n"
        "01/31       CARD PURCHASE GREENLEAF                      64.18\n"
        "01/31       CARD PURCHASE LATE                           10.00                 4,470.86\n")
    assert rows_of(text) == [("2026-01-15", "ACH CREDIT PAYROLL PPD ID: 9100988267", 3480.86, 4480.86, 0.95)]


def test_header_fields_and_year_of_a_period_across_new_year():
    text = statement(
        "12/20       Beginning Balance                                                  500.00\n"
        "12/31       INTEREST                                                   0.12    500.12\n"
        "01/02       FEE                                         12.00                    488.12\n",
        period="December 20, 2025 through January 19, 2026")
    result = parser.parse(text, "x.pdf")
    assert (result["statement_start"], result["statement_end"], result["account_number"]) == \
        ("2025-12-20", "2026-01-19", "4417-2093-8815")
    assert [t["post_date"] for t in result["transactions"]] == ["2025-12-31", "2026-01-02"]


def test_form_feeds_between_pages_are_tolerated():
    page = "01/01       Beginning Balance                                      10.00\n"
    second = ("Date        Description        Withdrawals      Deposits        Balance\n"
              "01/05       DEPOSIT                                     5.00      15.00\n")
    assert rows_of(statement(page) + "\f" + second) == [("2026-01-05", "DEPOSIT", 5.0, 15.0, 0.95)]


def _row_after_opening(opening: str, amount: str, balance: str) -> dict:
    text = statement(f"01/01       Beginning Balance                                   {opening}\n"
                     f"01/05       DEPOSIT                             {amount}        {balance}\n")
    [row] = parser.parse(text, "x.pdf")["transactions"]
    return row


@pytest.mark.parametrize("opening, amount, balance, signed", [
    ("1,000.00", "0.01", "1,000.01", 0.01),
    ("1,000.00", "0.01", "999.99", -0.01),
    ("999,999,999.98", "0.01", "999,999,999.99", 0.01),
    ("999,999,999.98", "0.01", "1,000,000,000.00", None),
    ("-5.00", "5.00", "0.00", 5.0),
    # Beyond a float's 16 digits the cents are told apart in whole cents.
    ("12,345,678,901,234,567.89", "0.01", "12,345,678,901,234,567.90", 0.01),
    ("12,345,678,901,234,567.89", "0.01", "12,345,678,901,234,567.88", -0.01),
    ("12,345,678,901,234,567.89", "0.01", "12,345,678,901,234,567.91", None),
])
def test_the_balance_reconciles_to_the_cent_at_any_size(opening, amount, balance, signed):
    row = _row_after_opening(opening, amount, balance)
    assert ("review_reason" not in row) == (signed is not None)
    if signed is not None:
        assert row["amount"] == signed
    assert row["balance"] == int(balance.replace(",", "").replace(".", "")) / 100


@pytest.mark.parametrize("amount, balance", [("0.00", "1,000.00"), ("-0.00", "1,000.00"), ("0.00", "7.00")])
def test_a_zero_amount_or_balance_is_a_positive_zero(amount, balance):
    row = _row_after_opening("1,000.00", amount, balance)
    assert repr(row["amount"]) == "0.0"
    zero = _row_after_opening("0.00", amount, "-0.00")
    assert (repr(zero["amount"]), repr(zero["balance"])) == ("0.0", "0.0")


def test_without_an_opening_balance_the_column_decides():
    text = statement("01/05       DEPOSIT                                                 5.00        15.00\n"
                     "01/06       CHECK 12                                    2.00                   13.00\n")
    assert [(row["amount"], row["row_confidence"]) for row in parser.parse(text, "x.pdf")["transactions"]] == \
        [(5.0, 0.6), (-2.0, 0.95)]


@pytest.mark.parametrize("amount, error, message", [
    ("9" * 400 + ".00", OverflowError, "integer division result too large for a float"),
    ("9" * 5000 + ".00", ValueError, "Exceeds the limit"),
])
def test_a_number_too_large_fails_as_int_and_the_division_do(amount, error, message):
    with pytest.raises(error, match=message):
        _row_after_opening("1,000.00", amount, "1,000.00")
