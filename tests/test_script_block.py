"""The run-as-script block, through the launcher, against the recording fake."""

import os

import pytest

import fake_tool
import reference
from support import entries

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")

# Runs the launcher's loader with the fake as pyostrel and as time (so the
# 3 s wait does not happen), then prints what was called.
PRELUDE = f"""
import sys, traceback
sys.path.insert(0, {EXAMPLES!r})
from fake_tool import Tool
from support import entries
import run_builtin
tool = Tool()
tool.state = 2
sys.modules["pyostrel"] = tool.package
real_time, sys.modules["time"] = sys.modules["time"], tool.time
"""


def reference_script(failing=None):
    """What the plain class's run-as-script block does against the same fake:
    its calls, and the entries of the failure of the call `failing`."""
    tool = fake_tool.Tool(state=2)
    exc = tool.fail_at(failing) if failing else None
    error = reference.run_script(tool, fake_time=True)
    assert error is exc
    return tool.calls, entries(error) if error else []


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
    assert [eval(line) for line in lines[1:]] == reference_script()[0]


@pytest.mark.parametrize("failing", ["pyostrel.Ostrel", "recorder.set_mdf_filename", "recorder.start", "app.exit"])
def test_failure_in_the_block_fails_the_import(run_python, failing):
    proc = run_python(PRELUDE + f"""
exc = tool.fail_at({failing!r})
try:
    run_builtin.run_as_main()
except RuntimeError as e:
    assert e is exc
    print(entries(e))
    print(tool.names()[-1])
""")
    out = proc.stdout.splitlines()
    expected = reference_script(failing)[1]
    assert expected[0][0] == "init ostrel"
    assert eval(out[0]) == expected
    assert out[1] == failing  # nothing ran after the failing call
