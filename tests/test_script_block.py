"""The run-as-script block, through the launcher, against the recording fake."""

import os

import pytest

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")

# Runs the launcher's loader with the fake as pyostrel and as time (so the
# 3 s wait does not happen), then prints what was called.
PRELUDE = f"""
import sys, traceback
sys.path.insert(0, {EXAMPLES!r})
from fake_tool import Tool
import run_builtin
tool = Tool()
tool.state = 2
sys.modules["pyostrel"] = tool.package
real_time, sys.modules["time"] = sys.modules["time"], tool.time
"""


def test_built_in_sequence(run_python):
    proc = run_python(PRELUDE + """
module = run_builtin.run_as_main()
sys.modules["time"] = real_time
print(module.__name__, type(module.ostrel).__name__, module.ostrel.log_name)
for call in tool.calls:
    print(call)
""")
    lines = proc.stdout.splitlines()
    assert lines[0] == "__main__ Ostrel test.mf4"
    calls = [eval(line) for line in lines[1:]]
    names = [c[0] for c in calls]
    assert calls[0] == ("pyostrel.Ostrel", (), {"project_path": "E:\\Ostrel\\OstrelProject", "modal_mode": True,
                                                "clear_device_list": False})
    assert calls[1] == ("app.load_ocf_file", (), {"ocf_file": "E:\\Ostrel\\OstrelProject\\config.ocf"})
    stop = ["recorder.get_state", "recorder.stop", "time.sleep", "app.stop_data_acquisition"]
    assert names[5:] == [*stop, "recorder.set_mdf_filename",                       # set_log_name
                         "recorder.get_state", "recorder.start", "app.start_data_acquisition",  # start_mse
                         *stop,                                                   # stop_mse
                         "recorder.get_state", *stop, "app.exit"]                 # close
    assert calls[9] == ("recorder.set_mdf_filename", (os.path.join("E:", "test.mf4"),), {})


@pytest.mark.parametrize("failing, expected", [
    ("pyostrel.Ostrel", [("init ostrel", 89), ("ostrel.Ostrel.__init__", 16), ("ostrel.Ostrel.init", 19)]),
    ("recorder.set_mdf_filename", [("init ostrel", 90), ("ostrel.Ostrel.set_log_name", 40),
                                   ("ostrel.Ostrel.set_log", 31)]),
    ("recorder.start", [("init ostrel", 91), ("ostrel.Ostrel.start_mse", 49)]),
    ("app.exit", [("init ostrel", 94), ("ostrel.Ostrel.close", 68)]),
])
def test_failure_in_the_block_fails_the_import(run_python, failing, expected):
    proc = run_python(PRELUDE + f"""
exc = tool.fail_at({failing!r})
try:
    run_builtin.run_as_main()
except RuntimeError as e:
    assert e is exc
    print([(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__) if f.filename == "org/ostrel.py"])
    print(tool.names()[-1])
""")
    out = proc.stdout.splitlines()
    assert eval(out[0]) == expected
    assert out[1] == failing  # nothing ran after the failing call

