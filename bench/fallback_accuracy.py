#!/usr/bin/python3
"""How well the generic fallback reads statements it has never seen.

Generates the statements of bench/make_fallback_corpus.py (or of another
generator of the same output, such as bench/make_unseen_statements.py) into a
temporary directory (or takes a directory of them), runs `tallowmere parse` over them
with the bundled registry, checks that no dedicated plug-in claimed any of
them, and compares the ledger with each statement's truth. Prints per layout
family: rows found against rows in the truth, the share of rows with the
right date and signed amount, the share with the exact description, the
share of statements (of those with rows) with the right account number's last four digits, and
the statements where a wrong or missing row went unmentioned: no row of them
says balance_does_not_follow and no warning says the balances do not add up.

Rows are matched in order (statement order is ledger order); a row counts as
right when its date and signed amount equal the truth row at the same place
of the longest common sequence of (date, amount) pairs.

Usage: /usr/bin/python3 bench/fallback_accuracy.py [BUILD_DIR] [--corpus DIR] [--per-family N] [--seed S]
                                                  [--generator SCRIPT] [--registry DIR] [--show]
Exit status 1 when a family misses a target or a dedicated plug-in claimed a statement.
"""

from __future__ import annotations

import argparse
import csv
import difflib
import json
import os
import pathlib
import subprocess
import sys
import tempfile
from collections import defaultdict

ROOT = pathlib.Path(__file__).resolve().parent.parent
TARGET_ROWS = 0.99
TARGET_DESCRIPTIONS = 0.97


def cents(text: str) -> int:
    return round(float(text) * 100)


def compare(truth: dict, rows: list[dict]) -> dict:
    """Counts for one statement."""
    want = [(r["post_date"], r["cents"]) for r in truth["rows"]]
    got = [(r["post_date"], cents(r["amount"])) for r in rows]
    matcher = difflib.SequenceMatcher(None, want, got, autojunk=False)
    right = exact = 0
    for block in matcher.get_matching_blocks():
        for k in range(block.size):
            right += 1
            exact += truth["rows"][block.a + k]["description"] == rows[block.b + k]["description"]
    return {"truth": len(want), "found": len(got), "right": right, "exact": exact}


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Accuracy of the generic fallback on unseen layouts.")
    parser.add_argument("build", nargs="?", default=str(ROOT / "build"))
    parser.add_argument("--corpus", help="a directory made by make_fallback_corpus.py (default: generate one)")
    parser.add_argument("--per-family", type=int, default=20)
    parser.add_argument("--seed", type=int, default=2107)
    parser.add_argument("--generator", default=str(ROOT / "bench" / "make_fallback_corpus.py"),
                        help="the script that draws the statements (default: make_fallback_corpus.py)")
    parser.add_argument("--registry", default=str(ROOT / "parser_registry"),
                        help="the registry to parse with (default: the bundled one)")
    parser.add_argument("--show", action="store_true", help="list each statement with a wrong row")
    args = parser.parse_args(argv[1:])
    program = pathlib.Path(args.build).resolve() / "tallowmere"

    with tempfile.TemporaryDirectory(prefix="tallowmere_fallback_") as work:
        corpus = args.corpus
        if corpus is None:
            corpus = os.path.join(work, "corpus")
            subprocess.run([sys.executable, args.generator, corpus,
                            "--per-family", str(args.per_family), "--seed", str(args.seed)], check=True)
        ledger = os.path.join(work, "ledger.csv")
        subprocess.run([str(program), "parse", corpus, "-o", ledger, "--registry", args.registry],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(ledger, encoding="utf-8", newline="") as f:
            ledger_rows = list(csv.DictReader(f))
        with open(os.path.join(work, "ledger_report.json"), encoding="utf-8") as f:
            report = json.load(f)
        truths = {path.with_suffix(".pdf").name: json.loads(path.read_text(encoding="utf-8"))
                  for path in sorted(pathlib.Path(corpus).glob("*.json"))}

    by_file: dict[str, list[dict]] = defaultdict(list)
    for row in ledger_rows:
        by_file[row["source_file"]].append(row)
    diagnostics = {d["source_file"]: d for d in report["file_diagnostics"]}

    claimed = []
    totals: dict[str, dict] = {}
    for name, truth in truths.items():
        diagnostic = diagnostics[name]
        if diagnostic["matched"] or diagnostic["selected_parser_id"] != "generic_fallback":
            claimed.append(f"{name}: {diagnostic['selected_parser_id']}")
        rows = by_file.get(name, [])
        counts = compare(truth, rows)
        wrong = counts["right"] < max(counts["truth"], counts["found"])
        told = any(r["review_reason"] == "balance_does_not_follow" for r in rows) or any(
            w.startswith("Balances do not add up") for w in diagnostic["warning_messages"])
        digits = [c for c in (rows[0]["account_last4"] if rows else "")]
        family = totals.setdefault(truth["family"], defaultdict(int))
        for key, value in counts.items():
            family[key] += value
        family["statements"] += 1
        # A statement without rows has no ledger row to carry its account number.
        family["account"] += "".join(digits) == truth["account_last4"] if rows else 0
        family["with_rows"] += bool(rows)
        family["silent"] += wrong and not told
        family["told"] += told
        if args.show and (wrong or counts["exact"] < counts["right"]):
            print(f"{name}: {counts}, told {told}")

    header = (f"{'family':18}{'files':>6}{'truth':>7}{'found':>7}{'date+amount':>13}"
              f"{'description':>13}{'account':>9}{'silent':>8}")
    print(header)
    failed = bool(claimed)
    for family, t in totals.items():
        right, exact = (t["right"] / t["truth"], t["exact"] / t["truth"]) if t["truth"] else (1.0, 1.0)
        failed |= right < TARGET_ROWS or exact < TARGET_DESCRIPTIONS or t["silent"] > 0
        print(f"{family:18}{t['statements']:>6}{t['truth']:>7}{t['found']:>7}{right:>12.1%} "
              f"{exact:>12.1%} {t['account'] / max(t['with_rows'], 1):>8.0%}{t['silent']:>8}")
    all_truth = sum(t["truth"] for t in totals.values())
    print(f"{'all':18}{sum(t['statements'] for t in totals.values()):>6}{all_truth:>7}"
          f"{sum(t['found'] for t in totals.values()):>7}"
          f"{sum(t['right'] for t in totals.values()) / all_truth:>12.1%} "
          f"{sum(t['exact'] for t in totals.values()) / all_truth:>12.1%}")
    print(f"targets: date+amount >= {TARGET_ROWS:.0%}, description >= {TARGET_DESCRIPTIONS:.0%}, "
          f"no silent statement (a wrong or missing row with no balance_does_not_follow row "
          f"and no 'Balances do not add up' warning)")
    for line in claimed:
        print(f"claimed by a dedicated plug-in: {line}")
    print("FAILED" if failed else "OK")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
