#!/usr/bin/python3
"""Writes the XLSX answer sheets from rows typed by hand off the statements.

The rows below were read off `pdftotext -layout` of each statement and typed
in, as someone checking a parser would do in a spreadsheet; they are not the
output of any plug-in. Amounts use the ledger's sign (money in positive,
money out negative). The three workbooks differ on purpose:

  checking_2026_02.xlsx   a title row above the header, post_date as real date
                          cells, and an EXAMPLE row that verification skips
  card_2026_02.xlsx       post_date typed as text, empty balance column
  brokerage_2026_01.xlsx  date cells, header in mixed case, an extra "note" column

Usage: /usr/bin/python3 examples/answers/make_xlsx_sheets.py
"""

from __future__ import annotations

import datetime as dt
import os

import openpyxl
from openpyxl.styles import Font

HERE = os.path.dirname(os.path.abspath(__file__))

CHECKING_2026_02 = [
    ("2026-02-02", "CHECK #1042 RENT", -1850.00, 6981.84),
    ("2026-02-02", "CARD PURCHASE CASCADE TRANSIT FARE", -24.21, 6957.63),
    ("2026-02-03", "CARD PURCHASE SEÑOR TACO #12 TACOMA WA", -11.16, 6946.47),
    ("2026-02-05", "CARD PURCHASE BLUE HERON CINEMA", -34.10, 6912.37),
    ("2026-02-06", "ACH DEBIT PUGET ENERGY UTIL WEB ID: 4410028831", -138.69, 6773.68),
    ("2026-02-06", "CARD PURCHASE HOLLOWAY HOME GOODS", -208.52, 6565.16),
    ("2026-02-08", "CARD PURCHASE PAGEWISE BOOKS", -29.89, 6535.27),
    ("2026-02-10", "BIRCHLINE CARD PAYMENT", -1122.41, 5412.86),
    ("2026-02-13", "ACH CREDIT PAYROLL WESTFIELD LOGISTICS PPD ID: 9100809145", 3197.10, 8609.96),
    ("2026-02-13", "ONLINE TRANSFER TO CEDARMONT BROKERAGE ...4228", -500.00, 8109.96),
    ("2026-02-13", "CARD PURCHASE SEÑOR TACO #12 TACOMA WA", -20.99, 8088.97),
    ("2026-02-14", "CARD PURCHASE CASCADE TRANSIT FARE", -25.69, 8063.28),
    ("2026-02-14", "CARD PURCHASE CASCADE TRANSIT FARE", -28.31, 8034.97),
    ("2026-02-17", "CARD PURCHASE PAGEWISE BOOKS", -43.30, 7991.67),
    ("2026-02-20", "CARD PURCHASE BLUE HERON CINEMA", -35.28, 7956.39),
    ("2026-02-20", "CARD PURCHASE GREENLEAF MARKET #204", -50.07, 7906.32),
    ("2026-02-21", "ATM WITHDRAWAL 3RD & PINE ST", -100.00, 7806.32),
    ("2026-02-21", "NON-NETWORK ATM FEE", -3.00, 7803.32),
    ("2026-02-22", "CARD PURCHASE PAGEWISE BOOKS", -11.80, 7791.52),
    ("2026-02-23", "CARD PURCHASE GREENLEAF MARKET #204", -121.90, 7669.62),
    ("2026-02-24", "CARD PURCHASE SEÑOR TACO #12 TACOMA WA", -24.44, 7645.18),
    ("2026-02-26", "ZELLE FROM R. OKAFOR", 119.58, 7764.76),
    ("2026-02-27", "ACH CREDIT PAYROLL WESTFIELD LOGISTICS PPD ID: 9100745886", 3197.10, 10961.86),
    ("2026-02-28", "MONTHLY SERVICE FEE", -12.00, 10949.86),
]

CARD_2026_02 = [
    ("2026-01-21", "TRAILHEAD OUTFITTERS BEND OR REFUND", 49.31),
    ("2026-01-22", "ONLINE PAYMENT - THANK YOU", 1347.00),
    ("2026-01-16", "SEÑOR TACO #12 TACOMA WA", -24.56),
    ("2026-01-19", "STREAMLY SUBSCRIPTION", -11.99),
    ("2026-01-20", "CAFÉ FAÇADE PORTLAND OR", -8.86),
    ("2026-01-21", "SKYWARD AIRLINES 0162334 SEATTLE WA", -1066.96),
    ("2026-01-21", "MÜLLER BÄCKEREI MÜNCHEN DE", -41.39),
    ("2026-01-22", "SKYWARD AIRLINES 0162334 SEATTLE WA", -827.84),
    ("2026-01-28", "CAFÉ FAÇADE PORTLAND OR", -13.56),
    ("2026-02-04", "PAGEWISE BOOKS ONLINE", -48.41),
    ("2026-02-06", "METRO PARKING GARAGE 17", -7.50),
    ("2026-02-08", "TRAILHEAD OUTFITTERS BEND OR", -250.61),
    ("2026-02-08", "SKYWARD AIRLINES 0162334 SEATTLE WA", -513.37),
    ("2026-02-11", "SKYWARD AIRLINES 0162334 SEATTLE WA", -707.26),
    ("2026-02-11", "STREAMLY SUBSCRIPTION", -11.99),
    ("2026-02-12", "CAFÉ FAÇADE PORTLAND OR", -15.30),
    ("2026-02-13", "CAFÉ FAÇADE PORTLAND OR", -8.12),
    ("2026-01-21", "FOREIGN TRANSACTION FEE", -1.24),
    ("2026-02-14", "INTEREST CHARGE ON PURCHASES", -67.26),
]

BROKERAGE_2026_01 = [
    ("2026-01-03", "Dividend - HARBOR RAIL & FREIGHT CORP (HRFC)", 133.76, 12614.09, ""),
    ("2026-01-03", "Dividend - SUMMIT MUNICIPAL BOND FD (SMBFX)", 98.99, 12713.08, ""),
    ("2026-01-05", "Dividend - EVERGREEN TOTAL MARKET INDEX FD (EVTMX)", 352.46, 13065.54, ""),
    ("2026-01-08", "Dividend - SUMMIT MUNICIPAL BOND FD (SMBFX)", 81.03, 13146.57, ""),
    ("2026-01-10", "Purchase - EVERGREEN TOTAL MARKET INDEX FD", -3641.13, 9505.44, "12.000 SHS @ MARKET"),
    ("2026-01-11", "Dividend - CANTERA REIT INC (CNTR)", 139.76, 9645.20, ""),
    ("2026-01-13", "Transfer In - FROM ALDERBROOK BANK CHK ...8815", 500.00, 10145.20, "from checking"),
    ("2026-01-13", "Dividend - ORCHARD ENERGY CO (ORCE)", 94.05, 10239.25, ""),
    ("2026-01-18", "Dividend - EVERGREEN TOTAL MARKET INDEX FD (EVTMX)", 334.74, 10573.99, ""),
    ("2026-01-21", "Transfer Out - TO ALDERBROOK BANK CHK ...8815", -2118.75, 8455.24, "to checking"),
    ("2026-01-21", "Dividend - SUMMIT MUNICIPAL BOND FD (SMBFX)", 99.96, 8555.20, ""),
    ("2026-01-22", "Sale - HARBOR RAIL & FREIGHT CORP", 2403.35, 10958.55, "25.000 SHS"),
    ("2026-01-26", "Dividend - CANTERA REIT INC (CNTR)", 160.82, 11119.37, ""),
    ("2026-01-26", "Reinvest - MÜLLER INDUSTRIE AG ADR (MUIAY)", -28.96, 11090.41, "5.586 SHS"),
    ("2026-01-29", "Dividend - ORCHARD ENERGY CO (ORCE)", 63.34, 11153.75, ""),
    ("2026-01-29", "Dividend - ORCHARD ENERGY CO (ORCE)", 75.37, 11229.12, "second ORCE line, same day"),
    ("2026-01-30", "Dividend - EVERGREEN TOTAL MARKET INDEX FD (EVTMX)", 267.36, 11496.48, ""),
    ("2026-01-30", "Dividend - MÜLLER INDUSTRIE AG ADR (MUIAY)", 109.74, 11606.22, ""),
    ("2026-01-31", "Fee - MONTHLY ADVISORY FEE", -60.87, 11545.35, ""),
    ("2026-01-31", "Interest - CEDARMONT CASH SWEEP INTEREST", 12.87, 11558.22, ""),
]


def _date(text: str) -> dt.date:
    return dt.date.fromisoformat(text)


def _save(wb: openpyxl.Workbook, name: str) -> None:
    # Fixed document times, so re-running changes no bytes but the zip dates.
    stamp = dt.datetime(2026, 3, 1, 9, 0, 0)
    wb.properties.created = stamp
    wb.properties.modified = stamp
    wb.properties.creator = "Tallowmere samples"
    wb.save(os.path.join(HERE, name))


def checking_2026_02() -> None:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "February"
    ws.append(["Alderbrook Bank Everyday Checking 4417-2093-8815, February 2026"])
    ws["A1"].font = Font(bold=True, size=13)
    ws.append([])
    ws.append(["post_date", "description", "amount", "balance"])
    ws.append([_date("2026-02-01"), "EXAMPLE - how a row looks (skipped)", -1.00, 0.00])
    for day, description, amount, balance in CHECKING_2026_02:
        ws.append([_date(day), description, amount, balance])
    for row in ws.iter_rows(min_row=4, max_col=1):
        row[0].number_format = "yyyy-mm-dd"
    ws.column_dimensions["A"].width = 12
    ws.column_dimensions["B"].width = 58
    _save(wb, "checking_2026_02.xlsx")


def card_2026_02() -> None:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    ws.append(["post_date", "description", "amount", "balance"])
    for day, description, amount in CARD_2026_02:
        ws.append([day, description, amount, None])
    ws.column_dimensions["B"].width = 40
    _save(wb, "card_2026_02.xlsx")


def brokerage_2026_01() -> None:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Cash activity"
    ws.append(["Post_Date", " Description ", "AMOUNT", "Balance", "note"])
    for day, description, amount, balance, note in BROKERAGE_2026_01:
        ws.append([_date(day), description, amount, balance, note or None])
    for row in ws.iter_rows(min_row=2, max_col=1):
        row[0].number_format = "mm/dd/yyyy"
    ws.column_dimensions["A"].width = 12
    ws.column_dimensions["B"].width = 52
    _save(wb, "brokerage_2026_01.xlsx")


if __name__ == "__main__":
    checking_2026_02()
    card_2026_02()
    brokerage_2026_01()
