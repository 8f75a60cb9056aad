"""Bundled plug-ins against an earlier revision of themselves: same results, and how much faster.

    /usr/bin/python3 bench/plugin_check.py [--base REV] PDF_OR_DIR...

Loads every parser_registry/*/parser.py both from the working tree and from
git revision REV (default: main), reads the text of each PDF the way the
engine sees it (`pdftotext -layout`, pages joined by "\\n"), and compares
detect() and parse() of every plug-in on every text (a raised exception must
match too), exactly, float signs included. Then it times both versions the
way a parse run uses them: detect() of the dedicated plug-ins, then parse()
of the best one, or of the fallback when none reaches 0.8. Exit status 1 on
any difference.
"""

from __future__ import annotations

import argparse
import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
FALLBACK = "generic_fallback"


def load(path: pathlib.Path, name: str):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def pdf_text(pdf: pathlib.Path) -> str:
    text = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], check=True,
                          capture_output=True, text=True).stdout
    return text[:-1].replace("\f", "\n") if text.endswith("\f") else text.replace("\f", "\n")


def outcome(function, *args):
    try:
        return function(*args)
    except Exception as error:  # a plug-in may fail: both versions must fail alike
        return ("raised", type(error).__name__, str(error))


def same(a, b) -> bool:
    # repr() tells -0.0 from 0.0, which == does not.
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return repr(a) == repr(b)
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[key], b[key]) for key in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def timed_run(plugins: dict, texts: list[str]) -> float:
    dedicated = [name for name in plugins if name != FALLBACK]
    start = time.perf_counter()
    for text in texts:
        score, best = max((plugins[name].detect(text), name) for name in dedicated)
        plugins[best if score >= 0.8 else FALLBACK].parse(text, "statement.pdf")
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", default="main", help="git revision to compare with")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("paths", nargs="+", type=pathlib.Path)
    args = parser.parse_args()

    pdfs = sorted(p for path in args.paths for p in ([path] if path.is_file() else path.glob("*.pdf")))
    names = sorted(p.parent.name for p in (ROOT / "parser_registry").glob("*/parser.py"))
    with tempfile.TemporaryDirectory() as base_dir:
        base, current = {}, {}
        for name in names:
            source = subprocess.run(["git", "-C", str(ROOT), "show", f"{args.base}:parser_registry/{name}/parser.py"],
                                    check=True, capture_output=True, text=True).stdout
            base_file = pathlib.Path(base_dir) / f"{name}.py"
            base_file.write_text(source, encoding="utf-8")
            base[name] = load(base_file, f"base_{name}")
            current[name] = load(ROOT / "parser_registry" / name / "parser.py", f"current_{name}")

    texts = [pdf_text(pdf) for pdf in pdfs]
    differences = 0
    for pdf, text in zip(pdfs, texts):
        for name in names:
            for function, extra in (("detect", ()), ("parse", (pdf.name,))):
                before = outcome(getattr(base[name], function), text, *extra)
                after = outcome(getattr(current[name], function), text, *extra)
                if not same(before, after):
                    differences += 1
                    print(f"DIFFERENT {name}.{function} on {pdf}")
    print(f"{len(texts)} texts x {len(names)} plug-ins: {differences} differences")

    runs = {"base": [], "current": []}
    for _ in range(args.rounds):  # alternating, so that load drift hits both
        runs["base"].append(timed_run(base, texts))
        runs["current"].append(timed_run(current, texts))
    before, after = sorted(runs["base"])[args.rounds // 2], sorted(runs["current"])[args.rounds // 2]
    print(f"detect + parse, median of {args.rounds}: {args.base} {before:.3f} s, working tree {after:.3f} s "
          f"({after / before:.2f}x)")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
