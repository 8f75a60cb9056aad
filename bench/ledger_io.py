"""The same ledger work as bench/ledger_io_tool.cpp, done with Python's csv
module and openpyxl, for bench/ledger_io.sh. Run with Debian's /usr/bin/python3.

    ledger_io.py write-csv|write-xlsx|write-xlsx-write-only ROWS PATH
    ledger_io.py read-csv|read-xlsx PATH
"""
import csv
import resource
import sys
import time

FIELDS = ["statement_start", "statement_end", "account_number", "account_last4", "post_date", "description",
          "amount", "balance", "direction", "source_file", "parser_id", "parser_version", "account_type",
          "row_confidence", "review_flag", "review_reason", "category", "note"]
NUMERIC = {"amount", "balance", "row_confidence"}


def generate_rows(count):
    rows = []
    for i in range(count):
        amount = ((i * 7919) % 200000 - 100000) / 100.0 + 0.001 * (i % 3)
        confidence = 0.5 + (i % 50) / 100.0
        rows.append({
            "statement_start": "2024-01-01", "statement_end": "2024-01-31", "account_number": "000123456789",
            "account_last4": "6789", "post_date": "2024-01-%02d" % (i % 28 + 1),
            "description": "CARD PURCHASE %d COFFEE SHOP, MAIN ST" % i, "amount": amount,
            "balance": i * 1.5 if i % 10 else None, "direction": "credit" if amount >= 0 else "debit",
            "source_file": "statement_2024_01.pdf", "parser_id": "acme_checking", "parser_version": "1.2.0",
            "account_type": "checking", "row_confidence": confidence,
            "review_flag": "yes" if confidence < 0.8 else "no",
            "review_reason": "low_confidence" if confidence < 0.8 else "",
            "category": "Food & Drink" if i % 3 == 0 else "", "note": "",
        })
    return rows


def row_values(row):
    values = []
    for name in FIELDS:
        value = row[name]
        if name in NUMERIC and value is not None:
            value = round(value, 2)
        values.append(value)
    return values


def row_from_dict(values):
    fields = {}
    for key, value in values.items():
        name = str(key).strip().lower() if key is not None else ""
        if name in FIELDS:
            fields[name] = "" if value is None else str(value)
    row = {name: fields.get(name, "") for name in FIELDS}
    for name in ("amount", "row_confidence"):
        text = row[name].strip()
        row[name] = float(text) if text else 0.0
    text = row["balance"].strip()
    row["balance"] = float(text) if text else None
    return row


def write_csv(rows, path):
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(FIELDS)
        for row in rows:
            writer.writerow(["" if v is None else v for v in row_values(row)])


def read_csv(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return [row_from_dict(r) for r in csv.DictReader(f)]


def write_xlsx(rows, path, write_only=False):
    from openpyxl import Workbook
    from openpyxl.cell import WriteOnlyCell
    wb = Workbook(write_only=write_only)
    if write_only:
        ws = wb.create_sheet("Transactions")
        ws.append(FIELDS)
        for row in rows:
            cells = []
            for name, value in zip(FIELDS, row_values(row)):
                cell = WriteOnlyCell(ws, value=None if value == "" else value)
                if name in NUMERIC:
                    cell.number_format = "0.00"
                cells.append(cell)
            ws.append(cells)
    else:
        ws = wb.active
        ws.title = "Transactions"
        ws.append(FIELDS)
        for n, row in enumerate(rows, start=2):
            ws.append([None if v == "" else v for v in row_values(row)])
            for column in ("G", "H", "N"):
                ws[f"{column}{n}"].number_format = "0.00"
    wb.save(path)


def read_xlsx(path):
    from openpyxl import load_workbook
    wb = load_workbook(path, read_only=True, data_only=True)
    ws = wb.active
    rows = ws.iter_rows(values_only=True)
    header = ["" if v is None else str(v) for v in next(rows, ())]
    out = [row_from_dict(dict(zip(header, values))) for values in rows]
    wb.close()
    return out


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    mode = sys.argv[1]
    if mode.startswith("write"):
        rows = generate_rows(int(sys.argv[2]))
        path = sys.argv[3]
        if mode != "write-csv":
            import openpyxl  # noqa: F401  (the import is not part of the work)
        cpu_start = cpu_seconds()
        start = time.perf_counter()
        if mode == "write-csv":
            write_csv(rows, path)
        else:
            write_xlsx(rows, path, write_only=mode == "write-xlsx-write-only")
    else:
        path = sys.argv[2]
        if mode == "read-xlsx":
            import openpyxl  # noqa: F401  (the import is not part of the work)
        cpu_start = cpu_seconds()
        start = time.perf_counter()
        rows = read_csv(path) if mode == "read-csv" else read_xlsx(path)
    seconds = time.perf_counter() - start
    cpu = cpu_seconds() - cpu_start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print("seconds=%.4f cpu_seconds=%.4f peak_rss_mb=%.1f rows=%d" % (seconds, cpu, peak, len(rows)))


if __name__ == "__main__":
    main()
