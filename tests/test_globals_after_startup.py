"""Functions made by a start-up that failed in the run-as-script block keep
reading their own module's globals."""

import pytest

# The block fails at ostrel.start_mse() (line 91), after it has made and bound
# the instance `ostrel`; the module object stays reachable.
FAILED_START_UP = """
import importlib.util, sys, types
from fake_tool import Tool
tool = Tool(state=2)
sys.modules["pyostrel"] = tool.package
real_time, sys.modules["time"] = sys.modules["time"], tool.time
exc = tool.fail_at("recorder.start")
spec = importlib.util.find_spec("ostrel")
module = importlib.util.module_from_spec(spec)
module.__name__ = "__main__"
try:
    spec.loader.exec_module(module)
except RuntimeError as e:
    assert e is exc
else:
    raise SystemExit("the block did not fail")
sys.modules["time"] = real_time
assert module.time is tool.time
tool.calls.clear()
"""

STOP = ["recorder.get_state", "recorder.stop", "time.sleep", "app.stop_data_acquisition"]

CASES = {
    "method of the instance": ("module.ostrel.stop_mse()\nprint(tool.names())", repr(STOP)),
    "new instance": ("module.Ostrel('p', 'c')\nprint(tool.names()[0])", "pyostrel.Ostrel"),
    "missing global": ("del module.time\n"
                       "try:\n"
                       "    module.ostrel.stop_mse()\n"
                       "except NameError as e:\n"
                       "    print(e)", "name 'time' is not defined"),
    # A later import makes a second module; the first one's functions still
    # read the first module.
    "after a fresh import": ("sys.modules.pop('ostrel', None)\n"
                             "import ostrel as fresh\n"
                             "assert fresh is not module\n"
                             "fresh.time = types.SimpleNamespace(sleep=lambda s: print('fresh module'))\n"
                             "module.ostrel.stop_mse()\n"
                             "print(tool.names())", repr(STOP)),
}


@pytest.mark.parametrize("code, expected", CASES.values(), ids=CASES.keys())
def test_globals_after_failed_block(run_python, code, expected):
    proc = run_python(FAILED_START_UP + code)
    assert proc.stdout.strip() == expected
