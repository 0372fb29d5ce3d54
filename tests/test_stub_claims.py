"""The type stubs' claims, shown at run time.

ostrel-stubs types each parameter by what works and each result by what comes
back; tests/typing shows that type checkers accept and reject the same kinds.
Claims about the module itself run against the recording fake; those that
depend on the tool's package (path objects, float results) need the simulated
tool and skip without it.
"""

import ast
import decimal
import fractions
import ntpath
import shutil
import sys
import types
import warnings
from pathlib import Path

import numpy as np
import pytest

import ostrel

REPO = Path(__file__).resolve().parents[1]
STUB = REPO / "stubs" / "ostrel-stubs" / "__init__.pyi"
METHODS = ["__init__", "init", "set_log", "set_log_dir", "set_log_name",
           "start_mse", "stop_mse", "close", "get_sig", "set_sig"]


class Row(list):
    pass


# --- set_sig: only an exact list takes the array path -------------------

@pytest.mark.parametrize("val", [[], [0.0, 1.5], [0, 1], [[1.0, 2.0], [3.0, 4.0]],
                                 [[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]]])
def test_set_sig_writes_an_exact_list_as_array(opened, tool, val):
    assert opened.set_sig("curve", val) is None
    written = tool.objects["curve"].values
    assert isinstance(written, np.ndarray)
    np.testing.assert_array_equal(written, np.array(val))


@pytest.mark.parametrize("val, expected", [
    (2.5, 2.5), (3, 3.0), (True, 1.0), (" 1_000 ", 1000.0), (b"1.5", 1.5), (bytearray(b"1.5"), 1.5),
    (np.float32(2.5), 2.5), (np.int64(3), 3.0), (np.bool_(True), 1.0),
    (decimal.Decimal("1.5"), 1.5), (fractions.Fraction(3, 2), 1.5),
])
def test_set_sig_writes_other_kinds_through_float(opened, tool, val, expected):
    assert opened.set_sig("gain", val) is None
    written = tool.objects["gain"].value
    assert type(written) is float and written == expected


@pytest.mark.parametrize("val", [
    np.array([1.0, 2.0]), np.array([1.0]), np.array([[1.0, 2.0]]), (1.0, 2.0), Row([1.0]), 1 + 2j, None,
], ids=["ndarray", "ndarray-1", "ndarray-2d", "tuple", "list-subclass", "complex", "None"])
def test_set_sig_rejects_what_float_rejects_before_fetching(opened, tool, val):
    # numpy 2.2 still converts a one-element array, with a DeprecationWarning;
    # numpy 2.5 raises TypeError.
    with warnings.catch_warnings(), pytest.raises((TypeError, DeprecationWarning)):
        warnings.simplefilter("error", DeprecationWarning)
        opened.set_sig("gain", val)
    assert "module.get_calibration_object" not in tool.names()
    assert tool.objects["gain"].value == 1.5


# --- results ------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda o: o.init(), lambda o: o.set_log("E:\\run.mf4"), lambda o: o.set_log_dir("D:"),
    lambda o: o.set_log_name("run"), lambda o: o.start_mse(), lambda o: o.stop_mse(),
    lambda o: o.close(), lambda o: o.set_sig("gain", 2.0), lambda o: type(o).__init__(o, "p", "c"),
], ids=["init", "set_log", "set_log_dir", "set_log_name", "start_mse", "stop_mse", "close", "set_sig",
        "__init__"])
def test_everything_but_get_sig_returns_none(opened, tool, call):
    tool.state = 2  # every stop really runs
    assert call(opened) is None


def test_set_log_dir_bare_drive_joins_without_separator_on_windows(opened, tool, monkeypatch):
    monkeypatch.setattr(ostrel, "os", types.SimpleNamespace(path=ntpath))
    opened.set_log_name("run")
    assert ("recorder.set_mdf_filename", ("E:run.mf4",), {}) in tool.calls


def test_set_log_name_takes_only_a_str(opened, tool):
    with pytest.raises(TypeError):
        opened.set_log_name(Path("run.mf4"))
    assert opened.log_name == "Ostrel.mf4" and tool.calls == []


# --- against the simulated tool -----------------------------------------

@pytest.fixture
def sim_project(tmp_path, monkeypatch):
    """The example project in a host folder, the simulated tool on a virtual clock."""
    pyostrel = sys.modules.get("pyostrel")
    if not getattr(pyostrel, "SIMULATED", False):
        pytest.skip("the simulated tool (pip install ./sim) is not installed")
    from pyostrel import sim

    project = tmp_path / "project"
    shutil.copytree(REPO / "examples/drives/E/Ostrel/OstrelProject", project)
    monkeypatch.setenv("OSTREL_SIM_DRIVES", str(tmp_path / "drives"))
    clock = sim.VirtualClock()
    previous = sim.use_clock(clock)
    monkeypatch.setattr(ostrel, "pyostrel", pyostrel)
    monkeypatch.setattr(ostrel, "time", clock)
    yield project
    sim.use_clock(previous)


def recorded(o, expected):
    o.start_mse()
    o.stop_mse()
    assert expected.is_file()


def test_path_objects_work_where_the_stubs_take_them(sim_project, tmp_path):
    o = ostrel.Ostrel(sim_project, sim_project / "config.ocf")
    o.set_log(tmp_path / "direct.mf4")
    recorded(o, tmp_path / "direct.mf4")
    o.set_log_dir(tmp_path)
    o.set_log_name("joined")
    recorded(o, tmp_path / "joined.mf4")
    with pytest.raises(TypeError):
        o.set_log_name(tmp_path / "other.mf4")
    o.close()


def test_get_sig_gives_floats_and_lists_of_floats(sim_project):
    o = ostrel.Ostrel(sim_project, sim_project / "config.ocf")
    scalar, curve, grid = (o.get_sig(n) for n in ("IdleSpeedTarget", "PedalToThrottle", "IgnitionAdvance"))
    assert type(scalar) is float
    assert type(curve) is list and {type(x) for x in curve} == {float}
    assert type(grid) is list and {type(x) for row in grid for x in row} == {float}
    assert {type(row) for row in grid} == {list}
    o.close()


def test_a_method_after_close_reopens_the_tool(sim_project):
    o = ostrel.Ostrel(sim_project, sim_project / "config.ocf")
    first = o.app
    o.close()
    assert o.app is None
    assert o.get_sig("IdleSpeedTarget") == 800.0
    assert o.app and o.app is not first
    o.close()


# --- documentation ------------------------------------------------------

def stub_class():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "Ostrel")


def test_docstrings_live_in_the_stubs_only():
    assert ostrel.Ostrel.__doc__ is None
    assert [name for name in METHODS if getattr(ostrel.Ostrel, name).__doc__ is not None] == []
    cls = stub_class()
    assert ast.get_docstring(cls)
    defs = {node.name: ast.get_docstring(node) for node in cls.body if isinstance(node, ast.FunctionDef)}
    assert sorted(defs) == sorted(METHODS)
    assert [name for name, doc in defs.items() if not doc] == []


@pytest.mark.parametrize("method, says", [
    ("stop_mse", "3 s"), ("close", "3 s"), ("set_log", "3 s"), ("set_log_name", "3 s"),
    ("get_sig", "start_mse()"), ("set_sig", "start_mse()"),
    ("start_mse", "reopens"), ("stop_mse", "reopens"), ("set_log", "reopens"), ("set_log_name", "reopen"),
    ("get_sig", "reopens"), ("set_sig", "reopens"), ("close", "reopens"),
    ("set_log_dir", "E:run.mf4"), ("set_sig", "tolist()"),
])
def test_stub_docstrings_tell_the_side_effects(method, says):
    doc = next(ast.get_docstring(node) for node in stub_class().body
               if isinstance(node, ast.FunctionDef) and node.name == method)
    assert says in " ".join(doc.split())
