"""What a message offers in place of a name that is not there."""

import difflib
from collections.abc import Collection

# Names listed when none is near the one asked for.
LISTED = 20


def it_has(wanted: str, names: Collection[str]) -> str:
    """``"it has A, B, ..."`` for a message that refuses ``wanted``.

    The names nearest to it (case aside) when some are near, else the first
    ones in order, with ``...`` when there are more.
    """
    ordered = sorted(names)
    by_folded: dict[str, list[str]] = {}
    for name in ordered:
        by_folded.setdefault(name.casefold(), []).append(name)
    near = [name for folded in difflib.get_close_matches(wanted.casefold(), list(by_folded))
            for name in by_folded[str(folded)]]
    if near:
        return f"it has {', '.join(near)}"
    more = ", ..." if len(ordered) > LISTED else ""
    return f"it has {', '.join(ordered[:LISTED]) or 'none'}{more}"
