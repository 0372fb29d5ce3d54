"""``python -m pyostrel.sim``: the ``ostrel-sim`` command."""

from ..cli import main

raise SystemExit(main())
