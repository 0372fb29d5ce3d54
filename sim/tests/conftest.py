import copy
import json
import os
import shutil
import subprocess
import sys
import textwrap
from importlib.resources import files
from pathlib import Path
from types import SimpleNamespace

import pytest

import pyostrel
from pyostrel import sim

# The demo project that ships in pyostrel; the repository's example project is
# the same (test_examples.py checks), so the tests run from an unpacked sdist too.
EXAMPLE_PROJECT = Path(str(files("pyostrel") / "demo_project"))

pytest_plugins = ["pytester"]

# A compact device for the unit tests: one signal per way a calibration
# object can drive a waveform, and one signal that depends on none.
SMALL_CONFIG = {
    "ocf_version": 1,
    "module": {
        "name": "TestECU",
        "calibration": {
            "Gain": {"kind": "scalar", "value": 2.0, "unit": "V", "min": -10, "max": 10},
            "Curve": {"kind": "curve", "unit": "%", "x": [0, 10], "values": [0, 100]},
            "Map": {"kind": "map", "unit": "Nm", "max": 500,
                    "x": [0, 1], "y": [0, 1, 2], "values": [[0, 1, 2], [10, 11, 12]]},
        },
        "signals": {
            "Level": {"unit": "V", "rate": 10, "waveform": {"kind": "constant", "value": "Gain"}},
            "Fast": {"unit": "rpm", "rate": 100, "waveform": {"kind": "ramp", "slope": 1}},
            "FromCurve": {"unit": "%", "rate": 10,
                          "waveform": {"kind": "lookup", "table": "Curve", "x": 5}},
            "FromMap": {"unit": "Nm", "rate": 10,
                        "waveform": {"kind": "lookup", "table": "Map", "x": 0.5, "y": 1}},
            "Hiss": {"rate": 50, "waveform": {"kind": "noise", "amplitude": 1, "seed": 3}},
        },
    },
}


@pytest.fixture
def clock():
    """A virtual clock that applications created during the test use."""
    virtual = sim.VirtualClock(start=100.0)
    previous = sim.use_clock(virtual)
    yield virtual
    sim.use_clock(previous)


@pytest.fixture
def drives(ostrel_drives):
    """An empty drives root: drive E is drives/E (the plugin's own fixture)."""
    return ostrel_drives


@pytest.fixture
def faults(ostrel_faults):
    """pyostrel.sim.faults, each fault disarmed after the test (the plugin's own fixture)."""
    return ostrel_faults


@pytest.fixture
def example_project(drives):
    """The example project, copied to E:\\Ostrel\\OstrelProject."""
    target = drives / "E" / "Ostrel" / "OstrelProject"
    shutil.copytree(EXAMPLE_PROJECT, target)
    return target


@pytest.fixture
def small_config():
    return copy.deepcopy(SMALL_CONFIG)


@pytest.fixture
def make_project(drives):
    """Write a project E:\\Proj with the given configuration; returns its host folder."""
    def make(config=SMALL_CONFIG, name="config.ocf"):
        folder = drives / "E" / "Proj"
        folder.mkdir(exist_ok=True)
        text = config if isinstance(config, (str, bytes)) else json.dumps(config, indent=2)
        mode = "wb" if isinstance(text, bytes) else "w"
        with open(folder / name, mode) as fh:
            fh.write(text)
        return folder
    return make


@pytest.fixture
def open_tool(clock, make_project):
    """Open an application on the small device, online, as ostrel's init leaves it.

    ``own_clock`` gives that application a clock of its own.
    """
    folder = make_project()

    def open_(own_clock=None):
        use = own_clock or clock
        previous = sim.use_clock(use)
        try:
            app = pyostrel.Ostrel(project_path="E:\\Proj", modal_mode=True,
                                  clear_device_list=False)
        finally:
            sim.use_clock(previous)
        app.load_ocf_file(ocf_file="E:\\Proj\\config.ocf")
        module = app.get_module_by_index(0)
        module.switch_ecu_on_offline(online=True)
        return SimpleNamespace(app=app, rec=app.get_recorder_by_index(0), mod=module,
                               clock=use, folder=folder, drive=folder.parent)
    return open_


@pytest.fixture
def tool(open_tool):
    return open_tool()


@pytest.fixture
def record():
    """ostrel's start/stop sequence; ``during(tool)`` runs right after the start."""
    def run(tool, seconds, during=None):
        tool.rec.start()
        tool.app.start_data_acquisition()
        if during is not None:
            during(tool)
        tool.rec.stop()
        tool.clock.sleep(seconds)
        tool.app.stop_data_acquisition()
    return run


@pytest.fixture
def ostrel(clock, monkeypatch):
    """The compiled module, bound to this package and sleeping on the virtual clock."""
    module = pytest.importorskip("ostrel")
    monkeypatch.setattr(module, "pyostrel", pyostrel)
    monkeypatch.setattr(module, "time", clock)
    return module


# Opens the small device online on the virtual clock, in a script of its own.
SCRIPT_PRELUDE = """
import gc, os, sys
import pyostrel
from pyostrel import sim
clock = sim.VirtualClock()
sim.use_clock(clock)
app = pyostrel.Ostrel(project_path="E:\\\\Proj")
app.load_ocf_file(ocf_file="E:\\\\Proj\\\\config.ocf")
app.get_module_by_index(0).switch_ecu_on_offline(online=True)
rec = app.get_recorder_by_index(0)
"""


@pytest.fixture
def run_script(make_project, drives):
    """Run a script in a fresh interpreter after SCRIPT_PRELUDE; returns the finished process."""
    make_project()

    def run(body, *python_args):
        env = dict(os.environ, OSTREL_SIM_DRIVES=str(drives))
        code = SCRIPT_PRELUDE + textwrap.dedent(body)
        return subprocess.run([sys.executable, *python_args, "-c", code], env=env,
                              capture_output=True, text=True, timeout=120)
    return run
