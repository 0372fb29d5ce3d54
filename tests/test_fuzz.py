"""Argument fuzzing of the ten functions, through the instance and through
the class (the instance positional or as the keyword `self`), by Python call
syntax and through the C call path, which hands the function a keyword
dictionary with keys that are not strings.

Every outcome must be either the binding TypeError that a small model of the
two rule sets predicts, with its exact message and the definition-line entry,
or what the plain class's body does against its own fake with the values the
model bound.
"""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import fake_tool
import ostrel
import reference
from reliability_support import Q, S, c_call
from support import entries

O = ostrel.Ostrel

# name: (fixed or tail, parameters, required, definition line), from the plain class
SIGNATURES = {name: reference.signature(name) for name in reference.FUNCTIONS}
NAMES = sorted({p for _, params, _, _ in SIGNATURES.values() for p in params}) + ["args", "kwargs", "x", "shw"]
NOT_STRINGS = "keywords must be strings"  # the interpreter's own validation


class BindingError(Exception):
    pass


class Validation(Exception):
    """A key that is not a string reached the interpreter's validation."""


def model_bind(name, args, kwargs):
    """The two rule sets: the values bound to the parameters, or the error."""
    form, params, required, _ = SIGNATURES[name]
    n, nargs, nk = len(params), len(args), len(kwargs)

    def count(word, number, given):
        return BindingError(f"{name}() takes {word} {number} positional argument{'' if number == 1 else 's'} "
                            f"({given} given)")

    def text(key):
        return str.__str__(key)

    def validate():
        if not all(isinstance(k, str) for k in kwargs):
            raise Validation

    def take(bound, names):
        """Binds keywords to `names` in order until every keyword is used; the count taken."""
        taken = 0
        for p in names:
            if taken == nk:
                break
            if p in kwargs:
                bound[p] = kwargs[p]
                taken += 1
        return taken

    if form == "fixed":
        if nk == 0:
            if nargs != n:
                raise count("exactly", n, nargs)
            return dict(zip(params, args))
        if nargs > n:
            raise count("exactly", n, nargs)
        bound = dict(zip(params, args))
        validate()
        if take(bound, params[nargs:]) < nk:
            for key in kwargs:
                if key in params[nargs:]:
                    continue
                if key in params[:nargs]:
                    raise BindingError(f"{name}() got multiple values for keyword argument '{text(key)}'")
                raise BindingError(f"{name}() got an unexpected keyword argument '{text(key)}'")
        for i, p in enumerate(params):
            if i >= nargs and p not in bound:
                raise count("exactly", n, i)
        return bound

    filled = min(nargs, n)
    if nk == 0:
        if nargs < required:
            raise count("at least", required, nargs)
        bound = dict(zip(params, args))
    else:
        bound = dict(zip(params, args[:n]))
        validate()
        if take(bound, params[filled:]) < nk:
            for p in params[:filled]:
                if p in kwargs:
                    raise BindingError(f"{name}() got multiple values for keyword argument '{p}'")
    if "show" in params and "show" not in bound:
        bound["show"] = True
    for i in range(nargs, required):
        if params[i] not in bound:
            raise count("at least", required, i)
    return bound


class Token:
    pass


class Marker:
    """What every calibration object holds, so a read can be recognised."""


values = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=6), st.binary(max_size=4),
    st.lists(st.integers(), max_size=3), st.tuples(st.integers()), st.builds(Token),
    st.sampled_from(["x.mf4", " 1_000 ", "1.5", "nan", "run.MF4", ".mf4"]),
)
string_keys = st.one_of(st.sampled_from(NAMES), st.sampled_from(NAMES).map(S), st.text(max_size=4))
other_keys = st.one_of(st.integers(), st.binary(max_size=2), st.none(), st.tuples())
keys = st.one_of(string_keys, string_keys, string_keys, other_keys)
MODES = ["instance", "class-positional", "class-keyword", "construct"]


def fuzz_tool():
    """The fake, recording, knowing a scalar object for every name, with an
    np.array that hands back its input (fuzzed lists hold anything)."""
    tool = fake_tool.Tool(state=2)
    tool.marker = Marker()
    tool.read = fake_tool.ScalarCalibrationObject(tool.marker)
    tool.objects = type("AnyName", (), {"__getitem__": lambda _, key: tool.read})()
    tool.np.array = tool.logged("np.array", lambda v: ("array", v))
    return tool


def body_outcome(tool, target, result, error):
    """What a body did, comparable between two runs that were handed the
    same objects: data by type and value, the instance and the fake's objects
    by role, any other object by identity."""
    def leaf(value):
        if value is tool.marker or value is target:
            return "marker" if value is tool.marker else "instance"
        if tool.role(value) is not None:
            return tool.role(value)
        if type(value) in (str, bytes, int, float, bool, type(None)):
            return type(value), repr(value)  # repr: nan is nan, 0.0 is not -0.0
        if type(value) in (tuple, list):
            return type(value), [leaf(v) for v in value]
        if type(value) is dict:
            return [(leaf(k), leaf(v)) for k, v in value.items()]
        return "is", id(value)

    return (None if error is None else (type(error), str(error), entries(error)),
            leaf(result), [(name, leaf(args), leaf(kwargs)) for name, args, kwargs in tool.calls],
            None if target is None else leaf(vars(target)), leaf(vars(tool.read)))


def reference_body(name, bound, construct):
    """The plain class's function `name` run with the values bound, on an
    instance made as the fuzzed one was, against a fake of its own."""
    tool = fuzz_tool()
    P = reference.plain.Ostrel
    rest = {k: v for k, v in bound.items() if k != "self"}
    with fake_tool.installed(tool, reference.plain):
        target = P("p", "c")
        tool.calls.clear()
        result = error = None
        try:
            if construct:
                target = result = P(**rest)
            else:
                result = getattr(P, name)(target, **rest)
        except Exception as e:  # noqa: B902 (compared with what ostrel raised)
            error = e
    return body_outcome(tool, target, result, error)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@pytest.mark.parametrize("name", list(SIGNATURES))
@given(data=st.data())
def test_any_arguments(name, data):
    mode = data.draw(st.sampled_from(MODES if name == "__init__" else MODES[:3]), label="mode")
    args = data.draw(st.lists(values, max_size=5), label="args")
    kwargs = dict(data.draw(st.lists(st.tuples(keys, values), max_size=4), label="keywords"))
    c_path = data.draw(st.booleans(), label="C call path") or not all(isinstance(k, str) for k in kwargs)

    tool = fuzz_tool()
    with fake_tool.installed(tool, ostrel):
        o = O("p", "c")
        tool.calls.clear()
        if mode == "class-keyword":
            kwargs["self"] = o
        function = vars(O)[name]
        callee, full = {
            "instance": (getattr(o, name), [o, *args]),
            "class-positional": (function, [o, *args]),
            "class-keyword": (function, list(args)),
            "construct": (O, [None, *args]),  # None stands for the new instance
        }[mode]
        passed = full[1:] if mode in ("instance", "construct") else full
        result = error = None
        try:
            if c_path:
                result = c_call(callee, tuple(passed), kwargs)
            else:
                result = callee(*passed, **kwargs)
        except Exception as e:  # noqa: B902 (compared with the model below)
            error = e

        try:
            bound = model_bind(name, full, kwargs)
        except BindingError as e:
            if error is not None and str(error) == NOT_STRINGS and entries(error) == []:
                return  # a non-string key that the interpreter rejected before the call
            assert type(error) is TypeError and str(error) == str(e), (error, e)
            assert entries(error) == [(Q + name, SIGNATURES[name][3])]
            assert tool.calls == []
            return
        except Validation:
            assert type(error) is TypeError and str(error) == NOT_STRINGS, error
            assert entries(error) in ([], [(Q + name, SIGNATURES[name][3])])
            assert tool.calls == []
            return

        if error is not None and str(error) == NOT_STRINGS and entries(error) == []:
            assert not all(isinstance(k, str) for k in kwargs)
            return
        if mode == "construct":
            target = result
        else:
            assert bound["self"] is o
            target = o
        assert body_outcome(tool, target, result, error) == reference_body(name, bound, mode == "construct")


@pytest.mark.parametrize("count", [2 ** 16, 10 ** 6])
def test_huge_positional_tuples(opened, tool, count):
    many = (0,) * count
    with pytest.raises(TypeError, match=rf"close\(\) takes exactly 1 positional argument \({count + 1} given\)"):
        opened.close(*many)
    with pytest.raises(TypeError, match=rf"set_log_dir\(\) takes exactly 2 positional arguments \({count} given\)"):
        c_call(vars(O)["set_log_dir"], many, {"log_dir": 1})
    tool.state = 2
    assert opened.get_sig("gain", *many, extra=1) == 1.5
    assert O.set_log(opened, "f", *many) is None
    assert tool.calls[-1] == ("recorder.set_mdf_filename", ("f",), {})


@pytest.mark.parametrize("call", [
    lambda o: o.set_log_dir(**{"log_dir": 1}, **{"log_dir": 2}),
    lambda o: o.get_sig("a", **{"sig": 1}, **{"sig": 2}),
    lambda o: O.close(o, **{"self": 1}, **{"self": 2}),
], ids=["fixed", "tail", "class"])
def test_duplicate_keywords_are_the_interpreters_to_reject(opened, tool, call):
    """Two ** mappings naming the same key never reach the function."""
    with pytest.raises(TypeError, match="got multiple values for keyword argument") as info:
        call(opened)
    assert entries(info.value) == [] and tool.calls == []
