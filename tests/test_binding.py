"""Argument binding, its messages, traceback entries and global lookup."""

import sys

import pytest

import ostrel
import reference
from reliability_support import BY_ID
from support import SOURCE, entries

O = ostrel.Ostrel

# (call, message); `o` is an open instance.
BINDING_ERRORS = [
    (lambda o: o.init(1), "init() takes exactly 1 positional argument (2 given)"),
    (lambda o: O.init(), "init() takes exactly 1 positional argument (0 given)"),
    (lambda o: o.close(1), "close() takes exactly 1 positional argument (2 given)"),
    (lambda o: o.start_mse(x=1), "start_mse() got an unexpected keyword argument 'x'"),
    (lambda o: o.start_mse(2), "start_mse() takes exactly 1 positional argument (2 given)"),
    (lambda o: o.stop_mse(self=o), "stop_mse() got multiple values for keyword argument 'self'"),
    (lambda o: o.set_log_dir(), "set_log_dir() takes exactly 2 positional arguments (1 given)"),
    (lambda o: o.set_log_dir("a", "b"), "set_log_dir() takes exactly 2 positional arguments (3 given)"),
    (lambda o: o.set_log_dir("a", "b", x=1), "set_log_dir() takes exactly 2 positional arguments (3 given)"),
    (lambda o: o.set_log_dir(dir="a"), "set_log_dir() got an unexpected keyword argument 'dir'"),
    (lambda o: o.set_log_dir("a", log_dir="b"), "set_log_dir() got multiple values for keyword argument 'log_dir'"),
    (lambda o: o.set_log_dir(self=o, log_dir="a"), "set_log_dir() got multiple values for keyword argument 'self'"),
    (lambda o: o.set_log_dir("a", log_dir="b", x=1), "set_log_dir() got multiple values for keyword argument 'log_dir'"),
    (lambda o: o.set_log_dir("a", x=1, log_dir="b"), "set_log_dir() got an unexpected keyword argument 'x'"),
    (lambda o: O.set_log_dir(log_dir="a"), "set_log_dir() takes exactly 2 positional arguments (0 given)"),
    (lambda o: O.set_log_name(o), "set_log_name() takes exactly 2 positional arguments (1 given)"),
    (lambda o: o.set_log(), "set_log() takes at least 2 positional arguments (1 given)"),
    (lambda o: o.set_log("f", file="g"), "set_log() got multiple values for keyword argument 'file'"),
    (lambda o: o.set_log("f", self=o), "set_log() got multiple values for keyword argument 'self'"),
    (lambda o: o.get_sig(), "get_sig() takes at least 2 positional arguments (1 given)"),
    (lambda o: o.get_sig(x=1), "get_sig() takes at least 2 positional arguments (1 given)"),
    (lambda o: o.get_sig("a", sig="b"), "get_sig() got multiple values for keyword argument 'sig'"),
    (lambda o: o.set_sig(val=1), "set_sig() takes at least 3 positional arguments (1 given)"),
    (lambda o: o.set_sig("a"), "set_sig() takes at least 3 positional arguments (2 given)"),
    (lambda o: O.set_sig(sig="a", val=1), "set_sig() takes at least 3 positional arguments (0 given)"),
    (lambda o: O(ocf="c"), "__init__() takes at least 3 positional arguments (1 given)"),
    (lambda o: O("p", show=False), "__init__() takes at least 3 positional arguments (2 given)"),
    (lambda o: O("p"), "__init__() takes at least 3 positional arguments (2 given)"),
    (lambda o: O("p", "c", path="p"), "__init__() got multiple values for keyword argument 'path'"),
    # the positionally filled names are tested in parameter order
    (lambda o: O("p", "c", ocf="x", path="y"), "__init__() got multiple values for keyword argument 'path'"),
]

@pytest.mark.parametrize("call, message", BINDING_ERRORS, ids=[m for _, m in BINDING_ERRORS])
def test_binding_errors(opened, tool, call, message):
    with pytest.raises(TypeError) as info:
        call(opened)
    assert str(info.value) == message
    name = message.split("(")[0]
    assert entries(info.value) == [("ostrel.Ostrel." + name, reference.definition_line(name))]
    assert tool.calls == []  # nothing of the body ran


def test_accepted_binding_forms(opened, tool):
    tool.state = 2
    O.init(self=opened)
    assert tool.names()[0] == "pyostrel.Ostrel"
    O.set_log_dir(opened, "a")
    O.set_log_dir(self=opened, log_dir="b")
    assert opened.log_dir == "b"
    opened.set_log_dir(log_dir="c")
    assert opened.log_dir == "c"
    assert opened.get_sig("gain", 1, 2, z=3) == 1.5
    assert O.get_sig(self=opened, sig="gain") == 1.5
    opened.set_sig(sig="gain", val=2)
    assert tool.objects["gain"].value == 2.0
    tool.calls.clear()
    opened.set_log("f", 1, 2, other=3)
    assert tool.calls[-1] == ("recorder.set_mdf_filename", ("f",), {})


@pytest.mark.parametrize("args, kwargs, show", [
    (("p", "c"), {}, True),
    (("p", "c", False), {}, False),
    ((), {"path": "p", "ocf": "c", "show": False}, False),
    (("p", "c"), {"shw": False}, True),  # misspelt keyword dropped
    (("p", "c", True, 1, 2), {"extra": 1}, True),
    (("p",), {"ocf": "c", "show": 0}, 0),
])
def test_constructor_binding(tool, args, kwargs, show):
    o = O(*args, **kwargs)
    assert (o.path, o.ocf) == ("p", "c")
    assert o.show is show if isinstance(show, bool) else o.show == show
    assert tool.calls[0][2]["modal_mode"] is o.show


def test_default_show_is_the_true_singleton(tool):
    assert O("p", "c").show is True


def test_same_line_twice_reuses_the_cached_code(opened):
    frames = []
    for _ in range(2):
        with pytest.raises(TypeError) as info:
            opened.set_log_name()
        tb = info.value.__traceback__
        while tb.tb_frame.f_code.co_filename != SOURCE:
            tb = tb.tb_next
        frames.append(tb.tb_frame)
    assert frames[0].f_code is frames[1].f_code
    assert frames[0].f_code.co_name == "ostrel.Ostrel.set_log_name"
    assert frames[0].f_lineno == reference.definition_line("set_log_name")


def test_body_failure_lines_are_cached_by_name_too(opened, tool):
    # __init__'s definition line is also where start-up reports a failure in
    # making __init__; each entry keeps its own name
    with pytest.raises(TypeError) as info:
        O()
    assert entries(info.value) == [("ostrel.Ostrel.__init__", reference.definition_line("__init__"))]


@pytest.mark.parametrize("replacement", ["delete", lambda: 42, lambda: None])
def test_entries_need_no_part_of_sys(opened, tool, monkeypatch, replacement):
    # an entry's frame is made without running code, so what a script does to
    # sys._getframe changes nothing
    exc = tool.fail_at("recorder.start", KeyError("original"))
    if replacement == "delete":
        monkeypatch.delattr(sys, "_getframe")
    else:
        monkeypatch.setattr(sys, "_getframe", replacement)
    with pytest.raises(KeyError) as info:
        opened.start_mse()
    monkeypatch.undo()
    assert info.value is exc
    assert entries(info.value) == BY_ID["start_mse"].site("recorder.start")


def test_globals_are_looked_up_at_every_use(opened, tool, monkeypatch):
    other = type(tool)()
    opened.init()
    monkeypatch.setattr(ostrel, "pyostrel", other.package)
    opened.init()
    assert len(tool.apps) == 2 and len(other.apps) == 1  # construction, init; init
    assert opened.app is other.apps[0]
