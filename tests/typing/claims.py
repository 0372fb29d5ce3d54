"""What the stubs let through and what they reject, for mypy --strict and pyright.

Never run: it only has to check. A call that must be rejected carries an ignore
comment for each checker; both report an ignore that matches no error, so a
claim that stops holding fails the check. tests/test_stub_claims.py shows at
run time that each accepted kind works and each rejected one fails.
"""

from decimal import Decimal
from fractions import Fraction
from pathlib import Path
from typing import Any

import numpy as np
from typing_extensions import assert_type

from ostrel import Ostrel


def paths(tool: Ostrel, project: Path) -> None:
    # The tool's package takes path objects for the project, the configuration and the file.
    Ostrel(project, project / "config.ocf")
    Ostrel(path=str(project), ocf=str(project / "config.ocf"), show=False, unknown_keyword=1)
    tool.set_log(project / "run.mf4")
    tool.set_log("E:\\run.mf4", "ignored", ignored=True)
    # os.path.join takes a path object as the directory ...
    tool.set_log_dir(project)
    tool.set_log_dir("E:")
    tool.set_log_name("run")
    # ... but the name must be a str: the ".mf4" test fails on anything else.
    tool.set_log_name(project / "run.mf4")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    tool.set_log_name(b"run")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    Ostrel(b"project", b"config.ocf")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]


def written_values(tool: Ostrel, array: np.ndarray[Any, np.dtype[np.float64]]) -> None:
    # Exactly a list: the array path.
    tool.set_sig("Curve", [0.0, 1.5])
    tool.set_sig("Curve", [0, 1])
    tool.set_sig("Curve", [])
    tool.set_sig("Map", [[1.0, 2.0], [3.0, 4.0]])
    tool.set_sig("Map", [[1, 2], [3, 4]])
    tool.set_sig("Cuboid", [[[1.0, 2.0]], [[3.0, 4.0]]])
    tool.set_sig("Cube5", [[[[[1]]]]])
    tool.set_sig("Curve", array.tolist())
    # Nested to any depth (a 3-D block), also from annotated variables.
    tool.set_sig("Block", [[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]])
    block: list[list[list[float]]] = [[[1.0]]]
    tool.set_sig("Block", block)
    deeper: list[list[list[list[int]]]] = [[[[1]]]]
    tool.set_sig("Block", deeper)
    # Everything else goes through float().
    tool.set_sig("Gain", 2.5)
    tool.set_sig("Gain", 3)
    tool.set_sig("Gain", True)
    tool.set_sig("Gain", " 1_000 ")
    tool.set_sig("Gain", b"1.5")
    tool.set_sig("Gain", bytearray(b"1.5"))
    tool.set_sig("Gain", np.float32(2.5))
    tool.set_sig("Gain", np.int64(3))
    tool.set_sig("Gain", np.bool_(True))
    tool.set_sig("Gain", Decimal("1.5"))
    tool.set_sig("Gain", Fraction(3, 2))
    tool.set_sig(sig="Gain", val=1.0, ignored=None)
    # float() rejects these, so they never reach the tool.
    tool.set_sig("Curve", array)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    tool.set_sig("Curve", (0.0, 1.5))  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    rows: tuple[list[float], ...] = ([1.0],)
    tool.set_sig("Map", rows)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    tool.set_sig("Gain", 1 + 2j)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    tool.set_sig("Gain", None)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]


def results(tool: Ostrel) -> float:
    value = tool.get_sig("Gain", "ignored", ignored=True)
    assert_type(value, Any)
    # A caller who knows the object's kind says so, without a cast.
    scalar: float = tool.get_sig("Gain")
    curve: list[float] = tool.get_sig("Curve")
    grid: list[list[float]] = tool.get_sig("Map")
    block: list[list[list[float]]] = tool.get_sig("Block")
    if isinstance(value, list):
        return float(len(curve) + len(grid) + len(block)) + scalar
    # The other methods return None.
    assert_type(Ostrel.__init__(tool, "p", "c"), None)
    assert_type(tool.init(), None)
    assert_type(tool.set_log("E:\\run.mf4"), None)
    assert_type(tool.set_log_dir("E:"), None)
    assert_type(tool.set_log_name("run"), None)
    assert_type(tool.start_mse(), None)
    assert_type(tool.stop_mse(), None)
    assert_type(tool.close(), None)
    assert_type(tool.set_sig("Gain", 1.0), None)
    return scalar
