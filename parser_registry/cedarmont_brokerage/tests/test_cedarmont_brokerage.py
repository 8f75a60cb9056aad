"""Unit tests for the Cedarmont brokerage plug-in (run with /usr/bin/python3 -m pytest)."""

import importlib.util
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[1]
_spec = importlib.util.spec_from_file_location("tallowmere_parser_cedarmont_brokerage",
                                               PACKAGE / "parser.py")
parser = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(parser)

HEADER = """\
CEDARMONT BROKERAGE                                         Cash Management Account
77 Quarry Street            Statement Period: Jan 1, 2026 – Jan 31, 2026
                                                  Account Number: CMB-5510-4228
Holdings
EVTMX   Evergreen Total Market Index Fd      412.338     118.42     48,829.07

Cash Activity
Settle Date   Activity      Description                        Amount    Cash Balance
01/01/2026    Opening Cash Balance                                           1,000.00
"""


def rows_of(body: str) -> list[tuple]:
    return [(t["post_date"], t["description"], t["amount"], t["balance"], t["row_confidence"])
            for t in parser.parse(HEADER + body, "x.pdf")["transactions"]]


@pytest.mark.parametrize("name, text, reaches", [
    ("own layout", HEADER, True),
    ("transfer to the brokerage on a bank statement",
     "ALDERBROOK BANK\n01/13  ONLINE TRANSFER TO CEDARMONT BROKERAGE ...4228   500.00   2,585.07\n", False),
    ("credit union rows of the same shape",
     "Driftwood Community Credit Union\n01/03/2026   DIRECT DEPOSIT    2,726.16    4,728.89\n", False),
    ("empty text", "", False),
])
def test_detect_reaches_threshold_only_for_its_layout(name, text, reaches):
    score = parser.detect(text)
    assert 0.0 <= score <= 1.0
    assert (score >= 0.8) == reaches, name


def test_activity_joins_the_description_and_parentheses_mean_a_debit():
    body = ("01/05/2026    Dividend      ORCHARD ENERGY CO (ORCE)            184.20        1,184.20\n"
            "01/06/2026    Transfer Out         TO ALDERBROOK BANK CHK   (1,000.00)          184.20\n"
            "                                   12.000 SHS @ MARKET\n"
            "01/31/2026    Closing Cash Balance                                             184.20\n")
    assert rows_of(body) == [
        ("2026-01-05", "Dividend - ORCHARD ENERGY CO (ORCE)", 184.2, 1184.2, 0.95),
        ("2026-01-06", "Transfer Out - TO ALDERBROOK BANK CHK", -1000.0, 184.2, 0.95),
    ]


@pytest.mark.parametrize("line, reason", [
    ("01/05/2026    Spinoff       NEWCO HOLDINGS                    10.00       1,010.00\n",
     "unrecognised activity type"),
    ("01/05/2026    Dividend      ORCHARD ENERGY CO                 10.00       2,010.00\n",
     "cash balance does not reconcile"),
])
def test_doubtful_rows_are_flagged(line, reason):
    [row] = parser.parse(HEADER + line, "x.pdf")["transactions"]
    assert (row["row_confidence"], row["review_reason"]) == (0.6, reason)


def test_header_fields():
    result = parser.parse(HEADER, "x.pdf")
    assert (result["statement_start"], result["statement_end"], result["account_number"]) == \
        ("2026-01-01", "2026-01-31", "CMB-5510-4228")


def _row_after_opening(opening: str, amount: str, balance: str) -> dict:
    text = HEADER.replace("1,000.00\n", opening + "\n") + \
        f"01/05/2026    Dividend      ORCHARD ENERGY CO        {amount}       {balance}\n"
    [row] = parser.parse(text, "x.pdf")["transactions"]
    return row


@pytest.mark.parametrize("opening, amount, balance, reconciles", [
    ("1,000.00", "0.01", "1,000.01", True),
    ("999,999,999.98", "0.01", "999,999,999.99", True),
    ("999,999,999.98", "0.01", "1,000,000,000.00", False),
    # Beyond a float's 16 digits the cents are told apart in whole cents.
    ("12,345,678,901,234,567.89", "0.01", "12,345,678,901,234,567.90", True),
    ("12,345,678,901,234,567.89", "0.01", "12,345,678,901,234,567.91", False),
    ("12,345,678,901,234,567.89", "(0.01)", "12,345,678,901,234,567.88", True),
])
def test_the_balance_reconciles_to_the_cent_at_any_size(opening, amount, balance, reconciles):
    row = _row_after_opening(opening, amount, balance)
    assert ("review_reason" not in row) == reconciles
    assert row["balance"] == int(balance.replace(",", "").replace(".", "")) / 100


@pytest.mark.parametrize("amount", ["0.00", "(0.00)", "-0.00"])
def test_a_zero_amount_is_a_positive_zero(amount):
    row = _row_after_opening("1,000.00", amount, "1,000.00")
    assert repr(row["amount"]) == "0.0"
    assert "review_reason" not in row


def test_a_number_too_large_for_a_float_fails_as_the_division_does():
    with pytest.raises(OverflowError, match="integer division result too large for a float"):
        _row_after_opening("1,000.00", "9" * 400 + ".00", "1,000.00")
