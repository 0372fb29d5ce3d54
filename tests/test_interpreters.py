"""The module refuses a second interpreter in the same process."""

import importlib.util

import pytest

GUARD = "ImportError: Interpreter change detected - this module can only be loaded into one interpreter per process."

# Runs `code` in a new subinterpreter that shares the main interpreter's GIL:
# an isolated one (own GIL) is refused by CPython itself before the module's
# create step runs, which would hide the module's own guard.
SUBINTERPRETER = '''
def run_in_subinterpreter(code):
    try:
        import _testcapi
        return _testcapi.run_in_subinterp(code)
    except (ImportError, AttributeError):
        pass
    try:
        import _interpreters  # 3.13
        interp = _interpreters.create(_interpreters.new_config("legacy"))
        run = _interpreters.run_string
    except ImportError:
        import _xxsubinterpreters as _interpreters  # 3.12 and older
        try:
            interp = _interpreters.create(isolated=False)
        except TypeError:
            interp = _interpreters.create()
        run = _interpreters.run_string
    try:
        run(interp, code)
    finally:
        _interpreters.destroy(interp)
    return 0
'''

# What a subinterpreter's `import ostrel` ends in, written to a file because
# the subinterpreter shares nothing else with the caller.
IMPORT_AND_REPORT = '''
import sys
{prepare}
try:
    import ostrel
    outcome = "imported"
except BaseException as e:
    outcome = f"{{type(e).__name__}}: {{e}}"
with open({path!r}, "w") as f:
    f.write(outcome)
'''


def have_subinterpreters():
    return any(importlib.util.find_spec(name) for name in ("_testcapi", "_interpreters", "_xxsubinterpreters"))


pytestmark = pytest.mark.skipif(not have_subinterpreters(), reason="no way to start a subinterpreter here")


def with_subinterpreters(main_code):
    return SUBINTERPRETER + main_code


@pytest.mark.parametrize("main_import", [
    pytest.param("import ostrel", id="main-ready"),
    # A failed start-up in the main interpreter still owns the module.
    pytest.param("""
sys.modules["pyostrel"] = None
try:
    import ostrel
except ModuleNotFoundError:
    pass
else:
    raise SystemExit("main import was expected to fail")
""", id="main-failed"),
])
def test_subinterpreter_import_is_refused(run_python, tmp_path, main_import):
    report = tmp_path / "sub.txt"
    run_python(with_subinterpreters(f"""
import sys
{main_import}
run_in_subinterpreter({IMPORT_AND_REPORT.format(prepare="", path=str(report))!r})
"""))
    assert report.read_text() == GUARD


def test_first_interpreter_owns_the_module(run_python, tmp_path):
    """A subinterpreter that creates the module first locks the main one out."""
    report = tmp_path / "sub.txt"
    # numpy is blocked in the subinterpreter so its start-up fails fast after
    # the create step has recorded that interpreter.
    sub = IMPORT_AND_REPORT.format(prepare='sys.modules["numpy"] = None', path=str(report))
    proc = run_python(with_subinterpreters(f"""
import sys
run_in_subinterpreter({sub!r})
try:
    import ostrel
except ImportError as e:
    print("main:", e)
else:
    print("main: imported")
"""))
    assert report.read_text().startswith("ModuleNotFoundError: ")
    assert proc.stdout.strip().splitlines()[-1] == "main: " + GUARD.split(": ", 1)[1]
