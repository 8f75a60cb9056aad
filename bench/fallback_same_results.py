#!/usr/bin/python3
"""Checks that a changed generic fallback reads statements exactly as another
version does: `parse(text, path)` must return an equal dict (transactions,
warnings and all) for every text given, for the same text in upper case,
without its first lines (no period, other headings) and with bullets for
masks, and for every text the plug-in's unit tests pass to it.

TEXT_OR_DIR: `pdftotext -layout` output (.txt), or directories holding such
files. OLD_PARSER is the version to compare against, e.g. one written out by
`git show HEAD~1:parser_registry/generic_fallback/parser.py > /tmp/old.py`.

Usage: /usr/bin/python3 -B bench/fallback_same_results.py OLD_PARSER [TEXT_OR_DIR...]
       [--new NEW_PARSER] [--no-unit-tests]
"""

from __future__ import annotations

import argparse
import importlib.util
import pathlib
import sys

sys.dont_write_bytecode = True
ROOT = pathlib.Path(__file__).resolve().parents[1]
PLUGIN = ROOT / "parser_registry" / "generic_fallback"


def load(path: pathlib.Path, name: str):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def variants(text: str):
    yield "as printed", text
    yield "upper case", text.upper()
    yield "without its first 12 lines", "\n".join(text.split("\n")[12:])
    yield "masks as bullets", text.replace("X", "•").replace("*", "•")


class Compare:
    def __init__(self, old, new):
        self.old, self.new = old, new
        self.checked = 0
        self.differing: list[str] = []

    def parse(self, text: str, path: str) -> dict:
        expected = self.old.parse(text, path)
        got = self.new.parse(text, path)
        self.checked += 1
        if got != expected:
            self.differing.append(path)
        return got

    def __getattr__(self, name):
        return getattr(self.new, name)


def texts(arguments: list[str]):
    for argument in arguments:
        path = pathlib.Path(argument)
        for file in sorted(path.rglob("*.txt")) if path.is_dir() else [path]:
            yield str(file), file.read_text(encoding="utf-8")


def run_unit_tests(compare: Compare) -> int:
    """Runs the plug-in's tests with both versions behind its `parser`."""
    import pytest

    class SwapParser:
        def pytest_collection_modifyitems(self, items):
            for item in items:
                item.module.parser = compare

    return pytest.main(["-q", "-p", "no:cacheprovider", str(PLUGIN / "tests")], plugins=[SwapParser()])


def main() -> int:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("old")
    options.add_argument("texts", nargs="*")
    options.add_argument("--new", default=str(PLUGIN / "parser.py"))
    options.add_argument("--no-unit-tests", action="store_true")
    args = options.parse_args()
    compare = Compare(load(pathlib.Path(args.old), "old_fallback"), load(pathlib.Path(args.new), "new_fallback"))
    for path, text in texts(args.texts):
        for name, variant in variants(text):
            compare.parse(variant, f"{path} ({name})")
    status = 0
    if not args.no_unit_tests:
        status = run_unit_tests(compare)
    print(f"{compare.checked} texts compared, {len(compare.differing)} differ")
    for path in compare.differing[:20]:
        print("  differs:", path)
    return 1 if compare.differing or status else 0


if __name__ == "__main__":
    sys.exit(main())
