#!/usr/bin/python3
"""Runs the bundled parser plug-ins over the bundled sample statements.

For every PDF under examples/statements/ and examples/mismatch/ it extracts the
text the way the program does (poppler's physical layout, `pdftotext -layout`,
pages joined by one line feed, no form feeds), calls every plug-in's `detect`,
picks a plug-in as the engine does (best score against its own threshold, else
the fallback), runs `parse`, and compares the rows with the statement's answer
sheet under examples/answers/ (or beside a mismatch sample).

Prints one block per statement; exits 1 when a statement is matched by the
wrong plug-in, reaches the threshold of more than one, or (outside
examples/mismatch/) differs from its answer sheet.

Usage: /usr/bin/python3 examples/check_plugins.py [--rows]
"""

from __future__ import annotations

import csv
import datetime as dt
import importlib.util
import math
import os
import re
import subprocess
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
REGISTRY = os.path.join(os.path.dirname(HERE), "parser_registry")

# Which plug-in should read each sample, by the file name's prefix.
EXPECTED_PARSER = [
    ("checking_", "alderbrook_checking"),
    ("card_", "birchline_card"),
    ("brokerage_", "cedarmont_brokerage"),
    ("credit_union_", "generic_fallback"),
]


def load_registry() -> list[tuple[dict, object]]:
    parsers = []
    for name in sorted(os.listdir(REGISTRY)):
        package = os.path.join(REGISTRY, name)
        manifest_path = os.path.join(package, "manifest.yaml")
        module_path = os.path.join(package, "parser.py")
        if not (os.path.isfile(manifest_path) and os.path.isfile(module_path)):
            continue
        with open(manifest_path, encoding="utf-8") as f:
            manifest = yaml.safe_load(f) or {}
        module_name = f"tallowmere_parser_{manifest['parser_id']}"
        spec = importlib.util.spec_from_file_location(module_name, module_path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        parsers.append((manifest, module))
    return parsers


def extract_text(pdf_path: str) -> str:
    out = subprocess.run(["pdftotext", "-layout", pdf_path, "-"], check=True,
                         capture_output=True).stdout.decode("utf-8")
    if out.endswith("\f"):
        out = out[:-1]
    return out.replace("\f", "\n")


def normalize_description(value: str) -> str:
    text = " ".join(str(value).split()).lower()
    return re.sub(r"\s*([,/-])\s*", r"\1", text)


def normalize_amount(value) -> str:
    if value is None or value == "":
        return ""
    try:
        number = float(value)
    except (TypeError, ValueError):
        return str(value).strip()
    if math.isnan(number) or math.isinf(number):
        return str(number)
    return f"{number:.2f}"


def normalize_row(row: dict) -> tuple[str, str, str, str]:
    return (" ".join(str(row.get("post_date") or "").split()),
            normalize_description(row.get("description") or ""),
            normalize_amount(row.get("amount")),
            normalize_amount(row.get("balance")))


def load_answer_sheet(path: str) -> list[tuple[str, str, str, str]]:
    columns = ("post_date", "description", "amount", "balance")
    rows: list[dict] = []
    if path.lower().endswith(".csv"):
        with open(path, encoding="utf-8", newline="") as f:
            for record in csv.DictReader(f):
                rows.append({c: record.get(c) or "" for c in columns})
    else:
        import openpyxl

        sheet = openpyxl.load_workbook(path, data_only=True).active
        header = None
        for values in sheet.iter_rows(values_only=True):
            cells = ["" if v is None else v for v in values]
            if header is None:
                names = [str(c).strip().lower() for c in cells]
                if "post_date" in names:
                    header = {name: i for i, name in enumerate(names) if name}
                continue
            if all(c == "" for c in cells):
                continue
            row = {}
            for c in columns:
                value = cells[header[c]] if c in header and header[c] < len(cells) else ""
                if isinstance(value, (dt.date, dt.datetime)):
                    value = value.strftime("%Y-%m-%d")
                row[c] = str(value).strip()
            if row["post_date"] or row["description"]:
                rows.append(row)
    return [normalize_row(r) for r in rows if not str(r["description"]).startswith("EXAMPLE")]


def find_answer_sheet(pdf_path: str) -> str | None:
    stem = os.path.splitext(os.path.basename(pdf_path))[0]
    for folder in (os.path.dirname(pdf_path), os.path.join(HERE, "answers")):
        for suffix in (".csv", ".xlsx"):
            candidate = os.path.join(folder, stem + suffix)
            if os.path.isfile(candidate):
                return candidate
    return None


def check_statement(pdf_path: str, parsers, show_rows: bool) -> list[str]:
    problems: list[str] = []
    name = os.path.basename(pdf_path)
    text = extract_text(pdf_path)
    scored = [(float(module.detect(text)), manifest, module)
              for manifest, module in parsers if not manifest.get("is_fallback")]
    ranked = sorted(scored, key=lambda item: -item[0])  # stable, like the engine
    print(f"{os.path.relpath(pdf_path, HERE)}")
    for score, manifest, _ in scored:
        mark = ">=" if score >= float(manifest["confidence_threshold"]) else "< "
        print(f"  detect {manifest['parser_id']:<22} {score:.2f} {mark} {manifest['confidence_threshold']}")
    reaching = [m["parser_id"] for s, m, _ in scored if s >= float(m["confidence_threshold"])]
    if len(reaching) > 1:
        problems.append(f"{name}: several plug-ins reach their threshold: {reaching}")

    chosen = None
    if ranked and ranked[0][0] >= float(ranked[0][1]["confidence_threshold"]):
        chosen = (ranked[0][1], ranked[0][2])
    else:
        chosen = next(((m, mod) for m, mod in parsers if m.get("is_fallback")), None)
    if chosen is None:
        problems.append(f"{name}: no plug-in and no fallback")
        return problems
    manifest, module = chosen
    result = module.parse(text, pdf_path)
    rows = result.get("transactions", [])
    print(f"  parsed by {manifest['parser_id']}: {len(rows)} rows, "
          f"{result.get('statement_start')}..{result.get('statement_end')}, "
          f"account {result.get('account_number')!r}")
    for warning in result.get("warnings", []) if manifest.get("is_fallback") else []:
        print(f"  warning: {warning}")
    if show_rows:
        for row in rows:
            print("   ", row)

    expected = next((pid for prefix, pid in EXPECTED_PARSER if name.startswith(prefix)), None)
    if expected and manifest["parser_id"] != expected:
        problems.append(f"{name}: read by {manifest['parser_id']}, expected {expected}")

    sheet = find_answer_sheet(pdf_path)
    if sheet is None:
        print("  no answer sheet")
        return problems
    want = load_answer_sheet(sheet)
    got = [normalize_row(r) for r in rows]
    matched = sum(1 for a, b in zip(want, got) if a == b)
    print(f"  answer sheet {os.path.relpath(sheet, HERE)}: {matched} of {len(want)} rows match, "
          f"{len(got)} parsed")
    differs = matched != len(want) or len(want) != len(got)
    for i in range(max(len(want), len(got))):
        a = want[i] if i < len(want) else None
        b = got[i] if i < len(got) else None
        if a != b:
            print(f"    row {i + 1}: sheet {a} | parsed {b}")
    if differs and os.path.basename(os.path.dirname(pdf_path)) != "mismatch":
        problems.append(f"{name}: differs from {os.path.basename(sheet)}")
    return problems


def main(argv: list[str]) -> int:
    parsers = load_registry()
    pdfs = []
    for folder in ("statements", "mismatch"):
        directory = os.path.join(HERE, folder)
        pdfs += [os.path.join(directory, n) for n in sorted(os.listdir(directory)) if n.endswith(".pdf")]
    problems: list[str] = []
    for pdf in pdfs:
        problems += check_statement(pdf, parsers, "--rows" in argv)
    print()
    for problem in problems:
        print("PROBLEM:", problem)
    print("OK" if not problems else f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
