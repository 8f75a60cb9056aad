#!/usr/bin/python3
"""Checks that changed dedicated plug-ins score and read statements exactly as
another version does: for each of alderbrook_checking, birchline_card and
cedarmont_brokerage, `detect(text)` must return the same float and
`parse(text, path)` an equal dict (float signs included; an exception must be
the same one) for every text given and for altered copies of it (upper and
lower case, wider and narrower spaces, CRLF and form-feed breaks, truncated
at several places), for a few texts of no statement at all, and for every
text the plug-ins' unit tests pass to them. Every plug-in gets every text, so
each also sees the other banks' statements it must reject.

TEXT_OR_DIR: `pdftotext -layout` output (.txt), or directories holding such
files; a page break ("\\f") becomes "\\n", as the program joins pages. OLD is
the revision to compare against: a git revision (read with `git show`) or a
directory holding <plug-in>/parser.py.

With --time, both versions are also timed, alternating, on the texts as
given: each plug-in's `detect` on every text and its `parse` on the texts it
claims (score 0.8 or more); the best of the rounds is printed.

Usage: /usr/bin/python3 -B bench/plugins_same_results.py OLD [TEXT_OR_DIR...]
       [--no-unit-tests] [--time [--rounds N]]
"""

from __future__ import annotations

import argparse
import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
ROOT = pathlib.Path(__file__).resolve().parents[1]
PLUGINS = ("alderbrook_checking", "birchline_card", "cedarmont_brokerage")
THRESHOLD = 0.8


def load(path: pathlib.Path, name: str):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def old_sources(old: str, into: pathlib.Path) -> dict[str, pathlib.Path]:
    if pathlib.Path(old).is_dir():
        return {name: pathlib.Path(old) / name / "parser.py" for name in PLUGINS}
    paths = {}
    for name in PLUGINS:
        source = subprocess.run(["git", "-C", str(ROOT), "show", f"{old}:parser_registry/{name}/parser.py"],
                                check=True, capture_output=True, text=True).stdout
        paths[name] = into / f"{name}.py"
        paths[name].write_text(source, encoding="utf-8")
    return paths


def texts(arguments: list[str]):
    for argument in arguments:
        path = pathlib.Path(argument)
        for file in sorted(path.rglob("*.txt")) if path.is_dir() else [path]:
            text = file.read_text(encoding="utf-8")
            yield str(file), (text[:-1] if text.endswith("\f") else text).replace("\f", "\n")


def variants(text: str):
    yield "as printed", text
    yield "upper case", text.upper()
    yield "lower case", text.lower()
    yield "wider spaces", text.replace(" ", "  ")
    yield "single spaces", " ".join(text.split(" "))
    yield "CRLF breaks", text.replace("\n", "\r\n")
    yield "tabs", text.replace("  ", "\t")
    yield "form feeds", text.replace("\n\n", "\n\f")
    yield "no leading blanks", "\n".join(line.lstrip() for line in text.split("\n"))
    lines = text.split("\n")
    for count in (1, 3, 8, 9, 20):
        yield f"first {count} lines", "\n".join(lines[:count])
        yield f"without its first {count} lines", "\n".join(lines[count:])
    for share in (3, 2):
        yield f"first 1/{share}", text[:len(text) // share]
    yield "last half", text[len(text) // 2:]


ODD_TEXTS = ["", "\n", " ", "\f", "\r\n", "\u2028", "ALDERBROOK BANK", "BIRCHLINE CARD SERVICES",
             "CEDARMONT BROKERAGE", "alderbrook bank", "Birchline", "cedarMONT", "Statement Period:",
             "Billing Period:", "\nALDERBROOK BANK\n" * 12, "x\n" * 9 + "CEDARMONT BROKERAGE",
             "x\n" * 7 + "BIRCHLINE CARD SERVICES", "ALDERBROOK\u2028BANK", "Cash", "Trans", "Balance",
             # The name far into the text, after few or many lines.
             "y" * 3000 + "\n" * 3000 + "ALDERBROOK BANK", "z\n" * 9 + " " * 3000 + "BIRCHLINE CARD SERVICES",
             "z\n" * 7 + " " * 3000 + "CEDARMONT BROKERAGE", "z\r" * 7 + " " * 3000 + "ALDERBROOK BANK",
             "z\r\n" * 8 + "ALDERBROOK BANK", "\n".join(["z"] * 20) + "\nBIRCHLINE CARD SERVICES"]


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


class Compare:
    """Calls both versions and keeps what differs; answers with the new one."""

    def __init__(self, name: str, old, new):
        self.name, self.old, self.new = name, old, new
        self.checked = 0
        self.differing: list[str] = []

    def call(self, function: str, label: str, *args):
        expected = outcome(getattr(self.old, function), *args)
        got = outcome(getattr(self.new, function), *args)
        self.checked += 1
        if not same(got, expected):
            self.differing.append(f"{self.name}.{function}: {label}")
        return got

    def detect(self, text: str):
        self.call("detect", repr(text[:60]), text)
        return self.new.detect(text)  # raises as the plug-in does, for the tests that expect it

    def parse(self, text: str, path: str):
        self.call("parse", repr(text[:60]), text, path)
        return self.new.parse(text, path)

    def __getattr__(self, name):
        return getattr(self.new, name)


def run_unit_tests(compares: dict[str, Compare]) -> int:
    """Runs each plug-in's tests with both versions behind its `parser`."""
    import pytest

    class SwapParser:
        def pytest_collection_modifyitems(self, items):
            for item in items:
                name = pathlib.Path(str(item.fspath)).parents[1].name
                item.module.parser = compares[name]

    paths = [str(ROOT / "parser_registry" / name / "tests") for name in PLUGINS]
    return pytest.main(["-q", "-p", "no:cacheprovider", *paths], plugins=[SwapParser()])


def best_time(function, rounds: int) -> float:
    return min(_timed(function) for _ in range(rounds))


def _timed(function) -> float:
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def time_both(olds: dict, news: dict, corpus: list[str], rounds: int) -> None:
    for name in PLUGINS:
        own = [text for text in corpus if news[name].detect(text) >= THRESHOLD]
        jobs = {"detect": lambda m: [m.detect(text) for text in corpus],
                "parse": lambda m: [m.parse(text, "statement.pdf") for text in own]}
        for job, run in jobs.items():
            times = {"old": [], "new": []}
            for _ in range(rounds):  # alternating, so that load drift hits both
                times["old"].append(best_time(lambda: run(olds[name]), 1))
                times["new"].append(best_time(lambda: run(news[name]), 1))
            before, after = min(times["old"]) * 1e3, min(times["new"]) * 1e3
            count = len(corpus) if job == "detect" else len(own)
            print(f"{name}.{job} ({count} texts): old {before:.2f} ms, new {after:.2f} ms "
                  f"({before / after:.2f}x faster)")


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("old")
    options.add_argument("texts", nargs="*")
    options.add_argument("--no-unit-tests", action="store_true")
    options.add_argument("--time", action="store_true")
    options.add_argument("--rounds", type=int, default=15)
    args = options.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        sources = old_sources(args.old, pathlib.Path(scratch))
        olds = {name: load(sources[name], f"old_{name}") for name in PLUGINS}
    news = {name: load(ROOT / "parser_registry" / name / "parser.py", f"new_{name}") for name in PLUGINS}
    compares = {name: Compare(name, olds[name], news[name]) for name in PLUGINS}

    corpus = []
    for path, text in texts(args.texts):
        corpus.append(text)
        for label, variant in variants(text):
            for compare in compares.values():
                compare.call("detect", f"{path} ({label})", variant)
                compare.call("parse", f"{path} ({label})", variant, path)
    for text in ODD_TEXTS:
        for compare in compares.values():
            compare.call("detect", repr(text), text)
            compare.call("parse", repr(text), text, "odd.pdf")
    status = 0
    if not args.no_unit_tests:
        status = run_unit_tests(compares)
    differing = [line for compare in compares.values() for line in compare.differing]
    print(f"{sum(compare.checked for compare in compares.values())} calls compared, {len(differing)} differ")
    for line in differing[:20]:
        print("  differs:", line)
    if args.time and corpus:
        time_both(olds, news, corpus, args.rounds)
    return 1 if differing or status else 0


if __name__ == "__main__":
    sys.exit(main())
