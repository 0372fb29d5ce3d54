"""The class in plain Python (bench/plain.py) is the suite's oracle and what
the benchmark measures against: it must do what ostrel.Ostrel does, call for
call, and the comments beside ostrel's statements must quote its lines."""

import ast
import glob
import io
import os
import pathlib
import re
import tokenize

import pytest

import reference
from support import PLAIN, entries

ROOT = os.path.dirname(os.path.dirname(PLAIN))


def script(steps):
    """A call that runs the steps in turn, keeping each one's outcome."""
    def call(o):
        out = []
        for step in steps:
            try:
                out.append(("returned", step(o)))
            except Exception as e:  # noqa: B902 (compared between the two classes)
                out.append(("raised", type(e), str(e), entries(e)))
        return out
    return call


SCRIPTS = {
    "init": [lambda o: o.init()],
    "set_log": [lambda o: o.set_log("f.mf4", 1, x=2)],
    "set_log_name": [lambda o: o.set_log_dir("D:"), lambda o: o.set_log_name("run"),
                     lambda o: o.set_log_name("a.mf4.bak"), lambda o: o.set_log_name(3)],
    "start_stop": [lambda o: o.start_mse(), lambda o: o.stop_mse()],
    "close_reopen": [lambda o: o.close(), lambda o: o.close(), lambda o: o.start_mse(), lambda o: o.stop_mse()],
    "get_sig": [lambda o: o.get_sig("gain"), lambda o: o.get_sig("curve", 1, z=2), lambda o: o.get_sig("nope")],
    "set_sig": [lambda o: o.set_sig("gain", " 1_000 "), lambda o: o.set_sig(sig="curve", val=[1, 2]),
                lambda o: o.set_sig("gain", (1, 2)), lambda o: o.set_sig("gain", "abc")],
}


@pytest.mark.parametrize("state", [0, 2, 5])
@pytest.mark.parametrize("name", SCRIPTS)
def test_same_calls_results_and_failure_lines(name, state):
    expected, got = reference.both(script(SCRIPTS[name]), state=state)
    assert got.outcome() == expected.outcome()


@pytest.mark.parametrize("fail", ["pyostrel.Ostrel", "recorder.get_state", "recorder.start", "time.sleep",
                                  "app.stop_data_acquisition", "app.exit", "os.path.join",
                                  "recorder.set_mdf_filename", "module.get_calibration_object", "np.array"])
def test_same_lines_when_the_package_raises(fail):
    steps = script([lambda o: o.init(), lambda o: o.set_log_name("n"), lambda o: o.start_mse(),
                    lambda o: o.get_sig("gain"), lambda o: o.set_sig("curve", [1]), lambda o: o.close()])
    expected, got = reference.both(steps, lambda tool, o, module: tool.fail_at(fail), state=2)
    assert got.outcome() == expected.outcome()
    assert any(step[0] == "raised" and step[3] for step in expected.result)  # the failure was met in the class


@pytest.mark.parametrize("call", [lambda o: o.init(1), lambda o: o.set_log_dir(dir="a"), lambda o: o.get_sig(),
                                  lambda o: o.set_sig(val=1), lambda o: type(o)("p"),
                                  lambda o: o.set_log_dir("a", log_dir="b")])
def test_binding_failures_call_nothing(call):
    # (the messages are ostrel's own; test_binding has them)
    for run in reference.both(call):
        assert type(run.error) is TypeError and run.tool.calls == []


# ---- ostrel's statements quote the plain class's lines -----------------

STATEMENT = re.compile(r"(?<![\w.])(?:f\.)?line = (\d+);")
TAGGED = re.compile(r"(.*\S)\s{2,}(\d+)$")  # a comment that names its line at its end: "def init(self):   18"
REFERENCE = pathlib.Path(PLAIN).read_text().splitlines()


def split(text):
    """(code, comment or None) of a C++ line (no string literal here holds //)."""
    code, sep, comment = text.partition("//")
    return code, comment.rstrip() if sep else None


def quotes(path):
    """(C++ line, Python line, quoted text) for each statement that sets the
    line, its text the comments from there to the statement's end, the next
    statement or a closing brace; and for each comment that names its line.
    A C++ statement that spans lines continues its Python text in the
    comments of its continuation lines."""
    lines = pathlib.Path(path).read_text().splitlines()
    found = []
    for i, text in enumerate(lines):
        code, comment = split(text)
        statement = STATEMENT.search(code)
        if statement is None:
            tagged = TAGGED.match(comment or "")
            if tagged:
                found.append((i + 1, int(tagged.group(2)), tagged.group(1)))
            continue
        parts = [comment] if comment else []
        for after in lines[i + 1:]:
            code, comment = split(after)
            if STATEMENT.search(code) or code.strip().startswith("}") or TAGGED.match(comment or ""):
                break
            if comment:
                parts.append(comment)
        found.append((i + 1, int(statement.group(1)), " ".join(p.strip() for p in parts)))
    return found


def normal(text):
    """White space only where it parts two words."""
    return re.sub(r"(?<!\w) | (?!\w)", "", re.sub(r"\s+", " ", text.strip()))


def statement_ends():
    """Python line -> the last line of the logical line (statement or
    clause header) it belongs to."""
    ends, first = {}, None
    for token in tokenize.generate_tokens(io.StringIO("\n".join(REFERENCE) + "\n").readline):
        if token.type == tokenize.NEWLINE:
            ends.update((n, token.start[0]) for n in range(first, token.start[0] + 1))
            first = None
        elif first is None and token.type not in (tokenize.NL, tokenize.COMMENT, tokenize.INDENT, tokenize.DEDENT):
            first = token.start[0]
    return ends


ENDS = statement_ends()


def quotes_line(text, n):
    """Whether `text` is line n of the plain class, alone or with the lines
    after it up to its statement's end; "..." in a quote stands for any text."""
    pattern = ".*?".join(re.escape(part) for part in normal(text).split("..."))
    return re.search(r"\w", text.replace("...", "")) is not None and any(
        re.fullmatch(pattern, normal(" ".join(REFERENCE[n - 1:end]))) for end in range(n, ENDS.get(n, n) + 1))


BODIES = sorted(glob.glob(os.path.join(ROOT, "org", "tool", "*.cpp")))


def test_statements_quote_the_lines_they_set():
    found = [(os.path.relpath(path, ROOT), *q) for path in BODIES for q in quotes(path)]
    wrong = [f"{path}:{at}: line {n} is {REFERENCE[n - 1].strip()!r}, the comment says {text!r}"
             for path, at, n, text in found if not (0 < n <= len(REFERENCE) and quotes_line(text, n))]
    assert wrong == []
    # every statement of the class that can fail is set as the line of some
    # statement of ostrel's (a bare return cannot)
    tree = ast.parse("\n".join(REFERENCE))
    cls = next(node for node in tree.body if isinstance(node, ast.ClassDef))
    lines = {node.lineno for f in cls.body for s in f.body for node in ast.walk(s)
             if isinstance(node, ast.stmt) and not (isinstance(node, ast.Return) and node.value is None)}
    assert lines - {n for _, _, n, _ in found} == set()
