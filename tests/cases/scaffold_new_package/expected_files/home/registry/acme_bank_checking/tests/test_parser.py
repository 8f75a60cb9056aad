"""Tests for this package's parser plug-in.

The registry hosts parser.py under the module name imported below; run these
tests where parser.py is importable under that name (for example from a
conftest.py that loads it with importlib and enters it in sys.modules).
"""

import importlib

parser = importlib.import_module("tallowmere_parser_acme_bank_checking")


def test_detect_returns_float() -> None:
    score = parser.detect("")
    assert isinstance(score, float)
    assert 0.0 <= score <= 1.0


def test_parse_returns_dict_with_required_fields() -> None:
    result = parser.parse("", "test.pdf")
    assert isinstance(result, dict)
    for key in ("statement_start", "statement_end", "account_number", "transactions"):
        assert key in result
    assert isinstance(result["transactions"], list)
