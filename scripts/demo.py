#!/usr/bin/python3
"""`make demo`: the bundled statements parsed, and each checked against its answer sheet.

Parses examples/statements/ into out/ledger.csv with the bundled plug-ins,
then runs verify-statement for every statement that has an answer sheet in
examples/answers/ (the same name, .csv or .xlsx): through the usual selection
when the parse chose a plug-in for it, else with --parser naming the fallback
that read it. Prints one line per statement, the whole report when it does
not match, and exits 1 unless every statement matches its sheet.

Usage: /usr/bin/python3 scripts/demo.py [BUILD_DIR]
"""

from __future__ import annotations

import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
STATEMENTS = ROOT / "examples" / "statements"
ANSWERS = ROOT / "examples" / "answers"
LEDGER = ROOT / "out" / "ledger.csv"
REPORT = ROOT / "out" / "ledger_report.json"


def answer_sheet(statement: pathlib.Path) -> pathlib.Path | None:
    for suffix in (".csv", ".xlsx"):
        sheet = ANSWERS / (statement.stem + suffix)
        if sheet.is_file():
            return sheet
    return None


def main() -> int:
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    program = str(build / "tallowmere")
    parse = subprocess.run([program, "parse", str(STATEMENTS), "-o", str(LEDGER)], cwd=ROOT)
    if parse.returncode != 0:
        return parse.returncode
    diagnostics = {d["source_file"]: d for d in json.loads(REPORT.read_text(encoding="utf-8"))["file_diagnostics"]}

    print("\nEach statement against its answer sheet (verify-statement):")
    failed = 0
    for statement in sorted(STATEMENTS.glob("*.pdf")):
        sheet = answer_sheet(statement)
        if sheet is None:
            continue
        command = [program, "verify-statement", str(statement), str(sheet)]
        diagnostic = diagnostics.get(statement.name, {})
        label = statement.name
        if not diagnostic.get("matched") and diagnostic.get("selected_parser_id"):
            # Read by the fallback, which the usual selection never chooses.
            command += ["--parser", diagnostic["selected_parser_id"]]
            label += f" (--parser {diagnostic['selected_parser_id']})"
        result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
        lines = [line for line in result.stdout.splitlines() if line.strip()]
        if result.returncode == 0:
            print(f"  {label}: {lines[-1].strip() if lines else 'ok'}")
        else:
            failed += 1
            verdict = "differs from" if result.returncode == 1 else "could not be checked against"
            print(f"  {label}: {verdict} its answer sheet {sheet.name} (exit status {result.returncode})")
            sys.stdout.write(result.stdout + result.stderr)
    if failed:
        print(f"\n{failed} statement(s) do not match their answer sheets.")
        return 1
    print("\nTo review these statements in the browser console:")
    build_arg = sys.argv[1] if len(sys.argv) > 1 else "build"
    print(f"  ./{build_arg}/tallowmere review examples/statements")
    return 0


if __name__ == "__main__":
    sys.exit(main())
