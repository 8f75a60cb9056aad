"""Whether plug-ins keep to the regular expressions that Python 3.11.2 reads correctly.

The re module of Python 3.11.2, the one plug-ins run on (Debian 12), gets
possessive quantifiers (*+, ++, ?+, {m,n}+) and atomic groups ((?>...)) wrong
in some patterns: a match fails with "The span of capturing group is wrong"
(CPython issue 101955) or finds what it should not (issue 106052). For each
parser.py named on the command line, this loads the module, runs its
detect() and parse() on the text of each statement given (`pdftotext
-layout`), records every pattern that re compiles meanwhile, and reports the
patterns that use either construct. Exit status 1 when any does.

Usage: /usr/bin/python3 tests/plain_regex_check.py PARSER_PY... [--statements PDF...]
"""

import importlib.util
import re
import subprocess
import sys
from re import _compiler, _parser

FORBIDDEN = {_parser.POSSESSIVE_REPEAT: "a possessive quantifier", _parser.ATOMIC_GROUP: "an atomic group"}


def forbidden_in(parsed) -> set[str]:
    """The forbidden constructs anywhere in a parsed pattern."""
    found = set()
    for op, av in parsed:
        if op in FORBIDDEN:
            found.add(FORBIDDEN[op])
        # Sub-patterns sit in the arguments, nested in tuples and lists.
        stack = [av]
        while stack:
            item = stack.pop()
            if isinstance(item, _parser.SubPattern):
                found |= forbidden_in(item)
            elif isinstance(item, (tuple, list)):
                stack.extend(item)
    return found


def main() -> int:
    args = sys.argv[1:]
    split = args.index("--statements") if "--statements" in args else len(args)
    modules, pdfs = args[:split], args[split + 1:]
    texts = [subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True, capture_output=True,
                            text=True).stdout.replace("\f", "\n") for pdf in pdfs]

    compiled: list[tuple[object, int]] = []
    original = _compiler.compile

    def recording(pattern, flags=0):
        compiled.append((pattern, flags))
        return original(pattern, flags)

    bad = 0
    for number, path in enumerate(modules):
        compiled.clear()
        re.purge()  # patterns from an earlier module would not be compiled again
        _compiler.compile = recording
        try:
            spec = importlib.util.spec_from_file_location(f"plain_regex_check_{number}", path)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            for text in texts:
                # Only the patterns matter here: the plug-ins' own tests and
                # the samples check what the calls give.
                for call in (lambda: module.detect(text), lambda: module.parse(text, "statement.pdf")):
                    try:
                        call()
                    except Exception:
                        pass
        finally:
            _compiler.compile = original
        for pattern, flags in compiled:
            if not isinstance(pattern, (str, bytes)):
                continue
            found = forbidden_in(_parser.parse(pattern, flags))
            if found:
                bad += 1
                print(f"{path}: {' and '.join(sorted(found))} in {pattern!r}")
        print(f"{path}: {len(compiled)} patterns checked")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
