"""Helpers shared by the tests."""

import traceback

SOURCE = "org/ostrel.py"


def entries(exc):
    """The module's traceback entries of `exc`, outermost first, as (name, line)."""
    return [(f.name, f.lineno) for f in traceback.extract_tb(exc.__traceback__) if f.filename == SOURCE]
