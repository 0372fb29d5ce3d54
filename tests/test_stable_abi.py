"""The one stable-ABI build on interpreters older than it was built for.

The library is built against the 3.10 limited API but CPython 3.9 loads any
`.abi3.so`, so start-up must warn there, and the library must import nothing
that 3.9 lacks. These tests spawn a 3.9 interpreter: OSTREL_PY39 names one
(tools/matrix.sh sets it to a venv with numpy), else pyenv's 3.9 is used.
"""

import glob
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

WARNING = "compile time Python version 3.10 of module 'ostrel' was newer than runtime version 3.9"


@pytest.fixture(scope="module")
def library():
    spec = importlib.util.find_spec("ostrel")
    if spec is None or not spec.origin:
        pytest.skip("ostrel is not installed")
    return spec.origin


def find_py39():
    named = os.environ.get("OSTREL_PY39")
    if named:
        return named
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    # pyenv-win keeps python.exe at the top of a version's folder.
    executable = "python.exe" if sys.platform == "win32" else os.path.join("bin", "python3.9")
    found = sorted(glob.glob(os.path.join(root, "versions", "3.9*", executable)))
    return found[-1] if found else None


@pytest.fixture(scope="module")
def py39():
    python = find_py39()
    if not python or not os.path.exists(python):
        pytest.skip("no Python 3.9 interpreter (set OSTREL_PY39 or install 3.9 with pyenv)")
    return python


# Loads the file as the module "ostrel" the way the import system would, since
# pip does not install a cp310 wheel on 3.9.
LOAD = """
import importlib.machinery, importlib.util, json, sys, warnings

def load():
    loader = importlib.machinery.ExtensionFileLoader("ostrel", {library!r})
    spec = importlib.util.spec_from_file_location("ostrel", {library!r}, loader=loader)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
"""


def run39(py39, library, body, *options, path=()):
    """Runs `body` on 3.9 after the loader prelude; its last printed line is JSON."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(map(str, path)))
    env.pop("PYTHONHOME", None)
    code = LOAD.format(library=library) + textwrap.dedent(body)
    proc = subprocess.run([py39, *options, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    return json.loads(proc.stdout.strip().splitlines()[-1])


def has_numpy(py39):
    return subprocess.run([py39, "-c", "import numpy"], capture_output=True).returncode == 0


@pytest.fixture(scope="module")
def stub_path(py39, tmp_path_factory):
    """A stand-in pyostrel (the simulated one needs 3.10) and, if 3.9 has no numpy, a stand-in numpy."""
    root = tmp_path_factory.mktemp("py39-stubs")
    (root / "pyostrel").mkdir()
    (root / "pyostrel" / "__init__.py").write_text("STAND_IN = True\n")
    if not has_numpy(py39):
        (root / "numpy").mkdir()
        (root / "numpy" / "__init__.py").write_text("STAND_IN = True\n")
    return [root]


def test_start_up_warns_on_39_and_completes(py39, library, stub_path):
    result = run39(py39, library, """
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            ostrel = load()
        import inspect, traceback
        try:
            ostrel.Ostrel.init()
        except TypeError as e:
            binding = [str(e), list(traceback.extract_tb(e.__traceback__)[-1])[:3]]
        print(json.dumps({
            "warnings": [[w.category.__name__, str(w.message)] for w in caught],
            "version": list(sys.version_info[:2]),
            "globals": sorted(k for k in vars(ostrel) if not k.startswith("__") or k == "__test__"),
            "np": ostrel.np.__name__,
            "stand_in_tool": getattr(ostrel.pyostrel, "STAND_IN", False),
            "signature": str(inspect.signature(ostrel.Ostrel.__init__)),
            "binding": binding,
            "in_modules": sys.modules.get("ostrel") is ostrel,
        }))
    """, path=stub_path)
    assert result["version"] == [3, 9]
    assert result["warnings"] == [["RuntimeWarning", WARNING]]
    assert result["globals"] == ["Ostrel", "__test__", "np", "os", "pyostrel", "time"]
    assert result["np"] == "numpy" and result["stand_in_tool"] is True
    assert result["signature"] == "(self, path, ocf, show=True, *args, **kwargs)"
    assert result["binding"] == ["init() takes exactly 1 positional argument (0 given)",
                                 ["org/ostrel.py", 18, "ostrel.Ostrel.init"]]
    assert result["in_modules"] is True


def test_warning_as_error_fails_start_up_on_39_before_any_import(py39, library, stub_path):
    result = run39(py39, library, """
        try:
            load()
        except RuntimeWarning as e:
            failure = [type(e).__name__, str(e)]
        else:
            failure = None
        state = {"ostrel": "ostrel" in sys.modules, "pyostrel": "pyostrel" in sys.modules}
        # The failed start-up leaves nothing behind: a later load starts afresh.
        warnings.simplefilter("ignore")
        again = load()
        print(json.dumps({"failure": failure, "state": state, "again": hasattr(again, "Ostrel")}))
    """, "-W", "error::RuntimeWarning", path=stub_path)
    assert result["failure"] == ["RuntimeWarning", WARNING]
    assert result["state"] == {"ostrel": False, "pyostrel": False}
    assert result["again"] is True


def test_no_warning_on_this_interpreter(library, run_python):
    # The suite's interpreters are all 3.10 or newer.
    proc = run_python("import ostrel; print(ostrel.Ostrel.__name__)", "-W", "error::RuntimeWarning")
    assert (proc.stdout, proc.stderr) == ("Ostrel\n", "")


# ---- imported symbols ----------------------------------------------------

def python_symbols(library):
    """The interpreter symbols that the library imports."""
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not available")
    out = subprocess.run([nm, "-D", "--undefined-only", library], capture_output=True, text=True, check=True).stdout
    names = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    return sorted(n for n in names if re.match(r"_?Py", n))


def py39_config(py39):
    code = ("import json, sys, sysconfig; v = sysconfig.get_config_var; print(json.dumps({"
            "'include': sysconfig.get_paths()['include'], 'shared': v('Py_ENABLE_SHARED'),"
            "'lib': (v('LIBDIR') or '') + '/' + (v('LDLIBRARY') or ''), 'exe': sys.executable}))")
    return json.loads(subprocess.run([py39, "-c", code], capture_output=True, text=True, check=True).stdout)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads ELF symbol tables")
def test_imports_only_what_39_exports(py39, library):
    """The dynamic loader finds every imported symbol in a 3.9 process."""
    symbols = python_symbols(library)
    assert "PyModuleDef_Init" in symbols  # sanity: the table was read
    config = py39_config(py39)
    image = config["lib"] if config["shared"] else os.path.realpath(config["exe"])
    out = subprocess.run(["nm", "-D", "--defined-only", image], capture_output=True, text=True, check=True).stdout
    exported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    assert [s for s in symbols if s not in exported] == []


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads ELF symbol tables")
def test_imports_only_the_39_limited_api(py39, library, tmp_path):
    """Every imported symbol is declared by 3.9's headers under its own limited API."""
    cc = sysconfig.get_config_var("CC") or "cc"
    cc = shutil.which(cc.split()[0]) or shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    symbols = python_symbols(library)
    source = tmp_path / "uses.c"
    source.write_text('#include <Python.h>\nconst void* uses[] = {\n'
                      + "".join(f"    (const void*)&{s},\n" for s in symbols) + "};\n")
    proc = subprocess.run([cc, "-c", "-std=c99", "-DPy_LIMITED_API=0x03090000", "-I", py39_config(py39)["include"],
                           str(source), "-o", str(tmp_path / "uses.o")], capture_output=True, text=True,
                          env=dict(os.environ, LC_ALL="C"))
    undeclared = sorted(set(re.findall(r"'(\w+)' undeclared", proc.stderr)))
    assert (proc.returncode, undeclared) == (0, []), proc.stderr
