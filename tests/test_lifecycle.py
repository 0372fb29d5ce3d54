"""Constructor, init and close against the recording fake."""

import pytest

import ostrel
import reference
from reliability_support import BY_ID
from support import entries


def construct(*args):
    return lambda C: C(*args)


def test_constructor_sets_attributes_in_order_then_opens(tool):
    got = reference.run(ostrel, construct("p", "c"), tool=tool, construct=True)
    assert got.outcome() == reference.expect(construct("p", "c"), construct=True).outcome()
    o, app = got.result, tool.apps[0]
    assert (o.app, o.recoder, o.module) == (app, app.recorder, app.module)


def test_arguments_pass_to_the_tool_unchanged(tool):
    path, ocf, show = object(), object(), object()
    ostrel.Ostrel(path, ocf, show)
    assert tool.calls == reference.expect(construct(path, ocf, show), construct=True).tool.calls
    assert tool.calls[0][2]["project_path"] is path and tool.calls[1][2]["ocf_file"] is ocf
    assert tool.calls[0][2]["clear_device_list"] is False
    assert tool.calls[-1][2]["online"] is True


def test_init_on_an_open_instance_opens_a_second_application(opened, tool):
    first = opened.app
    opened.init()
    assert tool.calls == reference.expect(lambda o: o.init()).tool.calls
    assert opened.app is tool.apps[1] and opened.app is not first
    assert "app.exit" not in tool.names()


def test_constructor_failure_in_application_class(tool):
    exc = tool.fail_at("pyostrel.Ostrel")
    with pytest.raises(RuntimeError) as info:
        ostrel.Ostrel("p", "c")
    assert info.value is exc
    assert entries(info.value) == BY_ID["constructor"].site("pyostrel.Ostrel")


def test_subclass_overrides_what_the_constructor_calls(tool):
    class Quiet(ostrel.Ostrel):
        def init(self):
            self.opened_by_subclass = True

    q = Quiet("p", "c")
    assert q.opened_by_subclass and tool.calls == []


@pytest.mark.parametrize("state, stops", [(2, True), (2.0, True), (0, False), (5, False), ("2", False)])
def test_close(tool, state, stops):
    got = reference.run(ostrel, lambda o: o.close(), tool=tool, state=state)
    assert got.outcome() == reference.expect(lambda o: o.close(), state=state).outcome()
    assert ("recorder.stop" in tool.names()) == stops
    assert tool.calls[-1] == ("app.exit", (), {"close_ostrel": True})
    assert got.o.app is None


def test_close_twice_exits_once_and_keeps_recorder_and_module(opened, tool):
    recorder, module = opened.recoder, opened.module
    assert opened.close() is None
    assert opened.close() is None
    assert tool.names().count("app.exit") == 1
    assert (opened.recoder, opened.module) == (recorder, module)


@pytest.mark.parametrize("app", [None, False, 0, ""])
def test_close_on_a_false_app_calls_nothing(opened, tool, app):
    opened.app = app
    opened.close()
    assert tool.calls == []


def test_failed_exit_leaves_the_instance_open(opened, tool):
    exc = tool.fail_at("app.exit")
    app = opened.app
    with pytest.raises(RuntimeError) as info:
        opened.close()
    assert info.value is exc
    assert entries(info.value) == BY_ID["close-at-1"].site("app.exit")
    assert opened.app is app
    opened.close()  # tries again from the start
    assert opened.app is None


def test_reopen_after_close_through_init(opened, tool):
    opened.close()
    tool.calls.clear()
    opened.init()
    assert tool.calls == reference.expect(lambda o: o.init()).tool.calls
    assert opened.app is tool.apps[-1]
