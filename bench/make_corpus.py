#!/usr/bin/python3
"""Generates the benchmark corpus: statements in the four sample layouts.

Each statement has 1 to 5 pages of about 40 table rows. Layouts and page
counts are drawn from a seeded generator, so the same arguments always give
the same files. Besides the PDFs it writes `index.csv` (file, layout, the
plug-in expected to read it, pages, transactions).

Usage: /usr/bin/python3 bench/make_corpus.py [OUTPUT_DIR] [--count N] [--seed S] [--compress]
  OUTPUT_DIR defaults to bench/corpus (not committed).
"""

from __future__ import annotations

import argparse
import csv
import datetime as dt
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))

import generate_statements as gen  # noqa: E402

ROWS_PER_PAGE = 40
ROW_STEP = 11  # tighter than the samples, so 40 rows fit on a letter page

# Layout weights: the three plug-in layouts and one for the fallback alone.
LAYOUTS = [("checking", 30), ("card", 30), ("brokerage", 25), ("credit_union", 15)]
EXPECTED_PARSER = {
    "checking": "alderbrook_checking",
    "card": "birchline_card",
    "brokerage": "cedarmont_brokerage",
    "credit_union": "generic_fallback",
}
# Table lines a layout spends on fixed rows (balances, memos, section
# headings) and the first page's smaller share, to aim at a page count.
FIXED_LINES = {"checking": 17, "card": 11, "brokerage": 13, "credit_union": 2}
FIRST_PAGE_SHORTFALL = {"checking": 4, "card": 6, "brokerage": 9, "credit_union": 4}
# A quarter of the brokerage's random rows (reinvestments) carry a share memo.
LINES_PER_ROW = {"checking": 1.0, "card": 1.0, "brokerage": 1.25, "credit_union": 1.0}


def month_period(rng: random.Random) -> tuple[dt.date, dt.date]:
    year = rng.choice([2024, 2025, 2026])
    month = rng.randint(1, 12)
    start = dt.date(year, month, 1)
    end = (start + dt.timedelta(days=32)).replace(day=1) - dt.timedelta(days=1)
    return start, end


def draw_statement(rng: random.Random, layout: str, pages: int):
    """Draws one statement's parameters; returns a builder taking the number
    of random rows, so the caller can shrink a statement that ran long."""
    seed = rng.randrange(1 << 30)
    account = f"{rng.randint(1000, 9999)}-{rng.randint(1000, 9999)}-{rng.randint(1000, 9999)}"
    lines = pages * ROWS_PER_PAGE - FIRST_PAGE_SHORTFALL[layout] - FIXED_LINES[layout]
    extra = max(1, int((lines - rng.randint(1, ROWS_PER_PAGE // 2)) / LINES_PER_ROW[layout]))
    start, end = month_period(rng)
    if layout == "card":
        start = start.replace(day=15)
        end = (start + dt.timedelta(days=31)).replace(day=14)
        previous = rng.randint(10_000, 900_000)
        card = f"XXXX XXXX XXXX {rng.randint(1000, 9999)}"
    elif layout == "brokerage":
        account = f"CMB-{rng.randint(1000, 9999)}-{rng.randint(1000, 9999)}"
    elif layout == "credit_union":
        account = f"{rng.randint(1000000, 9999999):07d}-{rng.randint(1, 99):02d}"

    def build(rows: int) -> gen.Statement:
        if layout == "card":
            st = gen.build_card(seed, start, end, previous, rows, account_number=card)
        else:
            builder = {"checking": gen.build_checking, "brokerage": gen.build_brokerage,
                       "credit_union": gen.build_credit_union}[layout]
            st = builder(seed, start, end, None, rows, account_number=account)
        st.rows_per_page = ROWS_PER_PAGE
        st.row_step = ROW_STEP
        return st

    return build, extra


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Generate the benchmark statement corpus.")
    parser.add_argument("output", nargs="?", default=os.path.join(HERE, "corpus"))
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20260101)
    parser.add_argument("--compress", action="store_true",
                        help="compress page streams (smaller files, slower to write)")
    args = parser.parse_args(argv[1:])

    os.makedirs(args.output, exist_ok=True)
    rng = random.Random(args.seed)
    names = [name for name, _ in LAYOUTS]
    weights = [weight for _, weight in LAYOUTS]
    began = time.monotonic()
    total_pages = total_rows = 0
    with open(os.path.join(args.output, "index.csv"), "w", encoding="utf-8", newline="") as f:
        index = csv.writer(f, lineterminator="\n")
        index.writerow(["file", "layout", "expected_parser", "pages", "transactions"])
        for number in range(1, args.count + 1):
            layout = rng.choices(names, weights)[0]
            wanted = rng.randint(1, 5)
            build, rows = draw_statement(rng, layout, wanted)
            name = f"stmt_{number:03d}_{layout}.pdf"
            while True:
                st = build(rows)
                pages = gen.render(st, os.path.join(args.output, name), compress=args.compress)
                if pages <= wanted or rows <= 10:
                    break
                rows -= 10
            index.writerow([name, layout, EXPECTED_PARSER[layout], pages, len(st.transactions)])
            total_pages += pages
            total_rows += len(st.transactions)
    print(f"wrote {args.count} statements, {total_pages} pages, {total_rows} transactions "
          f"to {args.output} in {time.monotonic() - began:.1f}s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
