"""Helpers shared by the tests."""

import os
import traceback

SOURCE = "org/ostrel.py"  # the file ostrel's code objects name
PLAIN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench", "plain.py")


def entry_name(name):
    """ostrel's name for a frame of the plain class's: its methods are
    qualified, the module's own code is its start-up."""
    return "init ostrel" if name == "<module>" else "ostrel.Ostrel." + name


def entries(exc):
    """The class's traceback entries of `exc`, outermost first, as (name,
    line): ostrel's, or those of the class in plain Python (bench/plain.py)
    under the names ostrel gives them."""
    out = []
    for f in traceback.extract_tb(exc.__traceback__):
        if f.filename == SOURCE:
            out.append((f.name, f.lineno))
        elif os.path.abspath(f.filename) == PLAIN:
            out.append((entry_name(f.name), f.lineno))
    return out
