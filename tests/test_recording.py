"""set_log_dir, set_log_name and set_log."""

import os

import pytest

import ostrel
import reference
from reliability_support import BY_ID
from support import entries


@pytest.mark.parametrize("given, stored", [
    ("test.mf4", "test.mf4"),
    ("run", "run.mf4"),
    ("run.MF4", "run.MF4.mf4"),
    ("a.mf4.bak", "a.mf4.bak"),
    ("", ".mf4"),
])
def test_name_completion(opened, tool, given, stored):
    tool.state = 0
    opened.set_log_name(given)
    assert opened.log_name == stored
    assert tool.calls[-1] == ("recorder.set_mdf_filename", (os.path.join("E:", stored),), {})


def test_name_is_formatted_when_it_lacks_the_extension(opened, tool):
    class Name(list):  # supports `in`, formats by its own rule
        def __format__(self, spec):
            return "formatted"

    tool.state = 0
    opened.set_log_name(Name())
    assert opened.log_name == "formatted.mf4"


def test_exact_str_value_is_used_unchanged(opened, tool):
    tool.state = 0
    name = "keep.mf4"
    opened.set_log_name(name)
    assert opened.log_name is name


def test_integer_name_fails_at_the_containment_test(tool):
    call = lambda o: o.set_log_name(7)  # noqa: E731
    got = reference.run(ostrel, call, tool=tool)
    assert got.outcome() == reference.expect(call).outcome()
    assert type(got.error) is TypeError and got.o.log_name == "Ostrel.mf4" and tool.calls == []


def test_set_log_name_stops_then_sets_the_joined_path(opened, tool):
    tool.state = 2
    opened.set_log_dir("/data")
    assert tool.calls == []  # set_log_dir alone touches nothing
    opened.set_log_name("run")
    assert tool.names() == [name for name, _ in BY_ID["set_log_name"].journey]
    assert tool.calls[0] == ("os.path.join", ("/data", "run.mf4"), {})
    assert tool.calls[-1] == ("recorder.set_mdf_filename", (os.path.join("/data", "run.mf4"),), {})
    assert "recorder.start" not in tool.names()


def test_none_directory_fails_in_the_join_after_storing_the_name(tool):
    def real_os(tool, o, module):
        module.os = os

    call = lambda o: (o.set_log_dir(None), o.set_log_name("run"))  # noqa: E731
    got = reference.run(ostrel, call, real_os, tool=tool)
    assert got.outcome() == reference.expect(call, real_os).outcome()
    assert type(got.error) is TypeError and got.o.log_name == "run.mf4"
    assert tool.calls == []


def test_set_log_at_state_zero_sets_the_file_at_once(opened, tool):
    tool.state = 0
    opened.set_log("x.mf4", "extra", key=1)
    assert tool.calls == reference.expect(lambda o: o.set_log("x.mf4", "extra", key=1), state=0).tool.calls


def test_set_log_after_close_reopens_first(opened, tool):
    opened.close()
    tool.calls.clear()
    opened.set_log("f")
    assert tool.names()[0] == "pyostrel.Ostrel"
    assert tool.calls[-1] == ("recorder.set_mdf_filename", ("f",), {})


def test_failure_inside_stop_carries_every_entry(opened, tool):
    tool.state = 2
    exc = tool.fail_at("recorder.stop")
    with pytest.raises(RuntimeError) as info:
        opened.set_log_name("run")
    assert info.value is exc
    assert entries(info.value) == BY_ID["set_log_name"].site("recorder.stop")
