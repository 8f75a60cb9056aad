"""Statement parser plug-in.

The registry hosts this module and calls detect() to score a statement's text
and, when this parser is chosen, parse() to read its transactions.
"""

from __future__ import annotations

from typing import Any


def detect(full_text: str) -> float:
    """Score how likely it is that full_text is a statement of this layout.

    full_text is the full text extracted from the statement PDF, all pages.
    Returns a confidence between 0.0 and 1.0; a score at or above the
    manifest's confidence_threshold selects this parser.
    """
    # TODO: add detection heuristics specific to ACME Bank.
    # Look for the institution's name, hints of the account type and
    # formatting patterns that only its statements show.
    # Return 0.0 when the layout is not recognised.
    return 0.0


def parse(full_text: str, source_file: str) -> dict[str, Any]:
    """Read the statement's details and transactions from full_text.

    source_file is the statement's path. A finished parser returns a dict with:

    - statement_start: first day of the statement period, "YYYY-MM-DD"
    - statement_end: last day of the statement period, "YYYY-MM-DD"
    - account_number: the account number, as text
    - transactions: a list of dicts, one per transaction, in statement order:
        - post_date: "YYYY-MM-DD"
        - description: text
        - amount: positive for a credit, negative for a debit
        - balance: the balance after the transaction as a number, or None
          when the statement shows no balance
        - row_confidence: 0.0 to 1.0
        - review_reason: optional, why a person should check the row
    """
    # TODO: extract the statement period, the account number and the rows.
    return {
        "statement_start": "",
        "statement_end": "",
        "account_number": "",
        "transactions": [],
    }
