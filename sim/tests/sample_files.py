"""Where the example scripts and projects are: the sdist's examples/, or in a
checkout sim/examples (a link to the repository's examples/) or, where git
made no link, the repository's examples/ itself. Not a test module."""

from pathlib import Path

_TESTS = Path(__file__).resolve().parent
EXAMPLES = next((folder for folder in (_TESTS.parent / "examples", _TESTS.parents[1] / "examples")
                 if folder.is_dir()), _TESTS.parent / "examples")
ENGINE_PROJECT = EXAMPLES / "drives" / "E" / "Ostrel" / "EngineProject"
