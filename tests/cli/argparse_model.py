# The command line of tallowmere written with Python's argparse: the oracle
# for the layout of its help, usage synopses and usage errors.
import argparse
import contextlib
import io
import json
import os
import sys


def build_parser():
    p = argparse.ArgumentParser(prog="tallowmere", description="Parse statement PDFs into ledger exports.")
    p.add_argument("-?", action="help", help=argparse.SUPPRESS)
    sub = p.add_subparsers(dest="command", required=True)

    a = sub.add_parser("parse", help="Parse PDF statements and export CSV/XLSX.")
    a.add_argument("input", help="Input PDF file or directory path")
    a.add_argument("-o", "--output", default="ledger_output.csv", help="Output file path (default: ledger_output.csv)")
    a.add_argument("--format", choices=["csv", "xlsx"], default=None,
                   help="Output format (csv, xlsx). Defaults to csv or inferred from output extension.")
    a.add_argument("--registry", default="parser_registry", help="Parser registry directory")
    a.add_argument("--glob", default="*.pdf", help="Glob pattern for PDF discovery when input is a directory")

    s = sub.add_parser("scaffold", help="Scaffold a new parser package in the registry.")
    s.add_argument("parser_id", help="Unique parser identifier (e.g., acme_bank_checking)")
    s.add_argument("--institution", dest="institution_name", required=True, help="Institution name (e.g., ACME Bank)")
    s.add_argument("--account-type", required=True, help="Account type (e.g., checking, savings)")
    s.add_argument("--registry", default="parser_registry", help="Parser registry directory")
    s.add_argument("--force", action="store_true", help="Overwrite existing parser package")

    r = sub.add_parser("review", help="Launch a local review app for parse diagnostics and transaction rows.")
    r.add_argument("input", nargs="?", default=None, help="Optional input PDF file or directory path")
    r.add_argument("--registry", default="parser_registry", help="Parser registry directory")
    r.add_argument("--categories", default=None, metavar="DIR",
                   help="Category registry directory (YAML rule files). Defaults to built-in rules.")
    r.add_argument("--user-registry", default=None, metavar="DIR",
                   help="User category registry directory for saving custom rules (default: %s)."
                   % (os.path.expanduser("~") + "/.config/tallowmere/categories"))
    r.add_argument("--glob", default="*.pdf", help="Glob pattern for PDF discovery when input is a directory")
    r.add_argument("--port", type=int, default=0, help="Port for the local review server (default: random free port)")
    r.add_argument("--no-open", action="store_true", help="Start the server without opening a browser")

    v = sub.add_parser("verify-statement",
                       help="Verify a PDF statement against a human-authored answer sheet (.xlsx or .csv).")
    v.add_argument("pdf", help="Path to the PDF statement file")
    v.add_argument("answer", help="Path to the answer sheet (.xlsx or .csv)")
    v.add_argument("--registry", default="parser_registry", help="Parser registry directory")
    v.add_argument("--parser", dest="parser_id", default=None, help="Force a specific parser ID instead of auto-detecting")
    return p


# Each line of standard input is one command line, its words separated by
# tabs. For each, one JSON line comes out: the exit status and what went to
# standard output and to standard error.
for line in sys.stdin.read().split("\n")[:-1]:
    args = line.split("\t") if line else []
    out, err = io.StringIO(), io.StringIO()
    status = 0
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            print(vars(build_parser().parse_args(args)))
        except SystemExit as e:
            status = e.code
    print(json.dumps([status, out.getvalue(), err.getvalue()]))
