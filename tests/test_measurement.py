"""start_mse and stop_mse: state tests, call order, reopening."""

import enum

import pytest

import ostrel
import reference
from reliability_support import BY_ID


class State(enum.IntEnum):
    STOPPED = 0
    RECORDING = 2
    ARMED = 5


START = [name for name, _ in BY_ID["start_mse"].journey]
STOP = [name for name, _ in BY_ID["stop_mse"].journey]


@pytest.mark.parametrize("state, starts", [
    (0, True), (2, True), (2.0, True), (5, False), (5.0, False), (State.ARMED, False),
    (None, True), ("5", True), (float("nan"), True),
])
def test_start_mse(opened, tool, state, starts):
    tool.state = state
    assert opened.start_mse() is None
    assert tool.names() == (START if starts else ["recorder.get_state"])


@pytest.mark.parametrize("state, stops", [
    (0, False), (0.0, False), (State.STOPPED, False), (2, True), (2.0, True), (5, True),
    (None, True), ("0", True),
])
def test_stop_mse(opened, tool, state, stops):
    tool.state = state
    assert opened.stop_mse() is None
    assert tool.names() == (STOP if stops else ["recorder.get_state"])
    if stops:
        assert tool.calls[2] == ("time.sleep", (3,), {}) and type(tool.calls[2][1][0]) is int


@pytest.mark.parametrize("method, tail", [("start_mse", START), ("stop_mse", STOP)])
def test_closed_instance_reopens_first(opened, tool, method, tail):
    tool.state = 1
    opened.close()
    old_app, old_recorder = tool.apps[0], opened.recoder
    tool.calls.clear()
    getattr(opened, method)()
    assert tool.calls[:5] == reference.expect(lambda o: o.init()).tool.calls
    assert tool.names()[5:] == tail
    assert opened.app is tool.apps[1] is not old_app
    assert opened.recoder is not old_recorder


def test_calls_pass_no_arguments(opened, tool):
    tool.state = 1
    opened.start_mse()
    opened.stop_mse()
    assert all(args == () and kwargs == {} for name, args, kwargs in tool.calls if name != "time.sleep")


def test_time_is_looked_up_at_each_stop(opened, tool, monkeypatch):
    tool.state = 2
    slept = []
    monkeypatch.setattr(ostrel, "time", type("T", (), {"sleep": staticmethod(slept.append)}))
    opened.stop_mse()
    assert slept == [3]
