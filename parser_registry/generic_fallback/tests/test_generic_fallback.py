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


def rows_of(text: str) -> list[tuple]:
    return [(t["post_date"], t["description"], t["amount"], t["review_reason"])
            for t in parser.parse(text, "x.pdf")["transactions"]]


CARD = """\
Card Number: XXXX XXXX XXXX 0466     Billing Period: 12/15/25 - 01/14/26
Minimum Payment Due: $35.00
{first:<14}{second:<14}Description                          Amount
Payments and Other Credits
12/30/25      12/31/25      PAYMENT THANK YOU                   250.00
Purchases
12/29/25      01/02/26      DELTA AIR ATLANTA GA                 34.52
01/03/26      01/04/26      REFUND BOOKSHOP                      12.00 CR
01/05/26      01/05/26      RETURN HARDWARE                     -20.00
"""


@pytest.mark.parametrize("first, second", [("Trans Date", "Post Date"), ("Post Date", "Trans Date")])
def test_card_rows_take_the_posting_date_and_the_card_issuers_signs(first, second):
    # The later date is the posting date, whichever column it is in; a
    # purchase printed as positive is money out, a payment money in.
    text = CARD.format(first=first, second=second)
    if first == "Post Date":  # the same rows with the two date columns swapped
        text = "\n".join(line[14:28] + line[:14] + line[28:] if line[:2].isdigit() else line
                         for line in text.splitlines())
    result = parser.parse(text, "x.pdf")
    assert [(t["post_date"], t["amount"]) for t in result["transactions"]] == [
        ("2025-12-31", 250.0), ("2026-01-02", -34.52), ("2026-01-04", 12.0), ("2026-01-05", 20.0)]
    assert result["account_number"] == "XXXX XXXX XXXX 0466"


@pytest.mark.parametrize("first, second", [("Withdrawals", "Deposits"), ("Credits", "Debits")])
def test_separate_columns_give_the_sign_by_position(first, second):
    out_first = first == "Withdrawals"
    lines = ["Statement period 03/01/2026 to 03/31/2026",
             f"Date    Description            {first:>12}{second:>12}"]
    for day, description, cents in [(3, "RENT MARCH", -120000), (4, "PAYROLL", 250000)]:
        left = (cents < 0) == out_first
        figure = f"{abs(cents) // 100:,}.{abs(cents) % 100:02d}"
        lines.append(f"03/{day:02d}   {description:<23}" + (f"{figure:>12}" if left else f"{'':12}{figure:>12}"))
    assert [(t["post_date"], t["amount"]) for t in parser.parse("\n".join(lines), "x.pdf")["transactions"]] == [
        ("2026-03-03", -1200.0), ("2026-03-04", 2500.0)]


RUNNING = """\
Statement Period: 12/20/2025 through 01/19/2026
Beginning balance                             1,000.00
Date     Description                Amount     Balance
12/30    GROCER                      40.00      960.00
01/02    PAYROLL                    500.00    1,460.00
01/03    RENT                       900.00      560.00
01/04    MISREAD ROW                 10.00      500.00
Ending balance                                  {closing}
"""


def test_running_balance_signs_rows_and_names_the_one_that_does_not_follow():
    result = parser.parse(RUNNING.format(closing="500.00"), "x.pdf")
    assert [(t["post_date"], t["amount"], t["row_confidence"], t["review_reason"])
            for t in result["transactions"]] == [
        ("2025-12-30", -40.0, 0.9, "balance_checked"),
        ("2026-01-02", 500.0, 0.9, "balance_checked"),
        ("2026-01-03", -900.0, 0.9, "balance_checked"),
        ("2026-01-04", 10.0, 0.1, "balance_does_not_follow"),
    ]
    assert result["warnings"][1:] == [
        "Rows whose amount does not follow from the running balance: 1 (review_reason balance_does_not_follow).",
        "Balances do not add up: the opening balance 1,000.00 and the rows give 570.00, "
        "but the closing balance is 500.00.",
    ]


@pytest.mark.parametrize("closing, reason, warned", [("560.00", "totals_checked", False),
                                                     ("600.00", "unknown_template", True)])
def test_without_a_running_balance_the_totals_check_the_rows(closing, reason, warned):
    text = ("Opening balance 1,000.00    Closing balance " + closing + "\n"
            "12/30/2025  GROCER  -40.00\n"
            "01/02/2026  PAYROLL  500.00\n"
            "01/03/2026  RENT  (900.00)\n")
    result = parser.parse(text, "x.pdf")
    assert {t["review_reason"] for t in result["transactions"]} == {reason}
    assert any(w.startswith("Balances do not add up") and closing in w for w in result["warnings"]) == warned


def test_wrapped_descriptions_with_figures_on_the_first_or_the_last_line():
    text = ("Opening balance 100.00\n"
            "Date          Description                      Amount     Balance\n"
            "Mar 2, 2026   ONLINE TRANSFER TO SAVINGS      (25.00)       75.00\n"
            "              REF 20231188\n"
            "Mar 3, 2026   MOBILE DEPOSIT FROM\n"
            "              JORDAN PIKE                       5.00       80.00\n"
            "Fees\n")
    assert rows_of(text) == [("2026-03-02", "ONLINE TRANSFER TO SAVINGS REF 20231188", -25.0, "balance_checked"),
                             ("2026-03-03", "MOBILE DEPOSIT FROM JORDAN PIKE", 5.0, "balance_checked")]


@pytest.mark.parametrize("line, rows", [
    # Day first when a first number above 12 says so.
    ("Period: 01/03/2026 to 31/03/2026\n05/03/2026  Bakery  4.00", [("2026-03-05", "Bakery", 4.0, "unknown_template")]),
    ("Statement from 1 August 2025 to 31 August 2025\n04 Aug  Card  2.66 DR  2,845.07 CR",
     [("2025-08-04", "Card", -2.66, "unknown_template")]),
    ("FROM 12/16/23 THRU 01/15/24\n01/07/24 MORTGAGE  1,143.35-  987.23-",
     [("2024-01-07", "MORTGAGE", -1143.35, "unknown_template")]),
    ("Statement period: Oct 1 - Dec 31, 2026\nNov 23  Deposit  +446.58  13,245.29",
     [("2026-11-23", "Deposit", 446.58, "unknown_template")]),
])
def test_date_and_amount_forms(line, rows):
    assert rows_of(line) == rows


@pytest.mark.parametrize("odd_line", [
    "2",  # a page number at the start of the line
    "01/06/2026  Tea  \u00b23.50",  # superscript digits are no figure
    "Fee  1.\u00b2\u00b3",
])
def test_odd_figures_are_no_amounts(odd_line):
    text = PERIOD + "01/05/2026  Coffee  4.50\n" + odd_line + "\n"
    assert rows_of(text) == [("2026-01-05", "Coffee", 4.5, "unknown_template")]


@pytest.mark.parametrize("line, number", [
    ("Account ending in 7408", "7408"),
    ("Account Number: XXXX XXXX XXXX 0466 08/15/26", "XXXX XXXX XXXX 0466"),
    ("Card Number: ************4250", "************4250"),
    ("Sort code 40-89-84   Account number 17910908", "17910908"),
    ("Account: 60 5024 9602", "60 5024 9602"),
    ("Account No. MM-4997-7068 - page 2", "MM-4997-7068"),
    ("ACCT NO 332-73946-5    SAM WREN", "332-73946-5"),
])
def test_account_numbers(line, number):
    assert parser.parse(line + "\n", "x.pdf")["account_number"] == number


@pytest.mark.parametrize("text, rows", [
    # Dotted day-first dates; the posting date named first in the headings.
    ("Period 01.06.2025 - 30.06.2025\n"
     "Booking      Value        Text                       Debit    Credit\n"
     "10.06.2025   08.06.2025   Card payment 12.01        848.97\n"
     "13.06.2025   16.06.2025   Credit transfer                    4291.90",
     [("2025-06-10", "Card payment 12.01", -848.97, "unknown_template"),
      ("2025-06-13", "Credit transfer", 4291.9, "unknown_template")]),
    # "05 Jan 26": a two-digit year of the period; "24" is no year of it.
    ("Statement period 3 December 2025 to 2 January 2026\n"
     "05 Dec 25   DD WATER   12.00\n"
     "02 Jan 24 HOUR GYM   30.00",
     [("2025-12-05", "DD WATER", 12.0, "unknown_template"),
      ("2026-01-02", "24 HOUR GYM", 30.0, "unknown_template")]),
    # A card's "Payment Information" box is no payments section.
    ("Billing Period: Oct 18, 2025 - Nov 17, 2025   Minimum Payment Due $35.00\n"
     "ACCOUNT SUMMARY       PAYMENT INFORMATION\n"
     "TRANSACTIONS\n"
     "Oct 17   Oct 18   UNITED AIRLINES              $416.46\n"
     "Oct 21   Oct 21   PAYMENT THANK YOU           -$185.39",
     [("2025-10-18", "UNITED AIRLINES", -416.46, "unknown_template"),
      ("2025-10-21", "PAYMENT THANK YOU", 185.39, "unknown_template")]),
])
def test_more_date_heading_and_section_forms(text, rows):
    assert rows_of(text) == rows


UK = """\
Statement period 19 December 2025 to 18 January 2026
Date         Description                         Paid out     Paid in     Balance
             BALANCE BROUGHT FORWARD                                      1,000.00
19 Dec 2025  CASH ATM HIGH ST                       40.00
             SALARY NORTHWIND                                  500.00     1,460.00
{wrapped}
02 Jan 2026  CR INTEREST                                         1.00     1,446.00
"""


@pytest.mark.parametrize("figures_last, wrapped, description", [
    # A day's rows show the date once; a wrapped row's figures on its first line...
    (False, "20 Dec 2025  CARD PAYMENT TO TRAIN CO      10.00\n"
            "             ON 18 DEC LONDON\n"
            "             DD COUNCIL                         "
            "5.00                 1,445.00", "CARD PAYMENT TO TRAIN CO ON 18 DEC LONDON"),
    # ... or on its last, the continuation beginning with a date-like word.
    (True, "20 Dec 2025  CARD PAYMENT TO TRAIN CO\n"
           "             18 DEC LONDON                      10.00\n"
           "             DD COUNCIL\n"
           "             88123                               5.00                 1,445.00",
     "CARD PAYMENT TO TRAIN CO 18 DEC LONDON"),
])
def test_rows_without_a_date_of_their_own(figures_last, wrapped, description):
    rows = rows_of(UK.format(wrapped=wrapped))
    assert [(r[0], r[2], r[3]) for r in rows] == [
        ("2025-12-19", -40.0, "balance_checked"), ("2025-12-19", 500.0, "balance_checked"),
        ("2025-12-20", -10.0, "balance_checked"), ("2025-12-20", -5.0, "balance_checked"),
        ("2026-01-02", 1.0, "balance_checked")]
    assert rows[2][1] == description
    assert rows[3][1] == ("DD COUNCIL 88123" if figures_last else "DD COUNCIL")
