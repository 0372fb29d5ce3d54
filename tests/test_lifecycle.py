"""Constructor, init and close against the recording fake."""

import pytest

import ostrel
from fake_tool import init_calls
from support import entries


def test_constructor_sets_attributes_in_order_then_opens(tool):
    o = ostrel.Ostrel("p", "c")
    assert list(vars(o)) == ["path", "ocf", "show", "app", "log_dir", "log_name", "recoder", "module"]
    assert (o.path, o.ocf, o.show, o.log_dir, o.log_name) == ("p", "c", True, "E:", "Ostrel.mf4")
    assert tool.calls == init_calls()
    app = tool.apps[0]
    assert (o.app, o.recoder, o.module) == (app, app.recorder, app.module)


def test_arguments_pass_to_the_tool_unchanged(tool):
    path, ocf, show = object(), object(), object()
    ostrel.Ostrel(path, ocf, show)
    assert tool.calls == init_calls(path, ocf, show)
    assert tool.calls[0][2]["clear_device_list"] is False
    assert tool.calls[-1][2]["online"] is True


def test_init_on_an_open_instance_opens_a_second_application(opened, tool):
    first = opened.app
    opened.init()
    assert tool.calls == init_calls()
    assert opened.app is tool.apps[1] and opened.app is not first
    assert "app.exit" not in tool.names()


def test_constructor_failure_in_application_class(tool):
    exc = tool.fail_at("pyostrel.Ostrel")
    with pytest.raises(RuntimeError) as info:
        ostrel.Ostrel("p", "c")
    assert info.value is exc
    assert entries(info.value) == [("ostrel.Ostrel.__init__", 16), ("ostrel.Ostrel.init", 19)]


def test_subclass_overrides_what_the_constructor_calls(tool):
    class Quiet(ostrel.Ostrel):
        def init(self):
            self.opened_by_subclass = True

    q = Quiet("p", "c")
    assert q.opened_by_subclass and tool.calls == []


@pytest.mark.parametrize("state, stops", [(2, True), (2.0, True), (0, False), (5, False), ("2", False)])
def test_close(opened, tool, state, stops):
    tool.state = state
    opened.close()
    stop = ["recorder.get_state", "recorder.stop", "time.sleep", "app.stop_data_acquisition"]
    expected = ["recorder.get_state"] + (stop if stops else []) + ["app.exit"]
    assert tool.names() == expected
    assert tool.calls[-1] == ("app.exit", (), {"close_ostrel": True})
    assert opened.app is None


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
    assert entries(info.value) == [("ostrel.Ostrel.close", 68)]
    assert opened.app is app
    opened.close()  # tries again from the start
    assert opened.app is None


def test_reopen_after_close_through_init(opened, tool):
    opened.close()
    tool.calls.clear()
    opened.init()
    assert tool.calls == init_calls()
    assert opened.app is tool.apps[-1]
