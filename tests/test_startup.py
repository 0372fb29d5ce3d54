"""Module start-up: globals, class assembly, function objects, guards, re-import."""

import ast
import importlib.metadata
import inspect
import pathlib
import sys
import types

import pytest

import ostrel
import reference
from support import PLAIN, SOURCE

METHODS = list(reference.FUNCTIONS)  # in the order the class defines them


def import_line(name):
    """The line of the plain module's import of `name`."""
    tree = ast.parse(pathlib.Path(PLAIN).read_text())
    return next(node.lineno for node in tree.body if isinstance(node, ast.Import)
                and any(alias.name == name for alias in node.names))


def test_globals_after_import():
    g = vars(ostrel)
    for name in ["np", "pyostrel", "time", "os", "Ostrel", "__test__", "__builtins__"]:
        assert name in g
    import numpy, os, time, builtins
    assert g["__builtins__"] is builtins
    assert g["__test__"] == {}
    assert "ostrel" not in g
    assert ostrel.__doc__ is None
    # conftest swaps these per test; at rest they are the real modules
    assert (g["np"], g["os"], g["time"]) == (numpy, os, time)


def test_version_is_the_distributions():
    # One source: pyproject.toml's version, built into the module.
    try:
        installed = importlib.metadata.version("ostrel")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("ostrel is not installed as a distribution")
    assert ostrel.__version__ == installed
    if sys.version_info >= (3, 11):
        import tomllib
        project = tomllib.loads((pathlib.Path(__file__).parents[1] / "pyproject.toml").read_text())["project"]
        assert ostrel.__version__ == project["version"]


def test_class_shape():
    cls = ostrel.Ostrel
    assert (cls.__module__, cls.__qualname__, cls.__name__) == ("ostrel", "Ostrel", "Ostrel")
    assert cls.__bases__ == (object,) and type(cls) is type and cls.__doc__ is None
    assert [k for k in vars(cls) if k in METHODS] == METHODS
    assert list(vars(cls))[:11] == ["__module__", *METHODS]


@pytest.mark.parametrize("name", METHODS)
def test_function_attributes(name):
    f = vars(ostrel.Ostrel)[name]
    assert f.__name__ == name
    assert f.__qualname__ == "Ostrel." + name
    assert f.__module__ == "ostrel"
    assert f.__doc__ is None
    assert f.__globals__ is vars(ostrel)
    assert f.__closure__ is None and f.__kwdefaults__ is None
    assert f.__annotations__ == {}
    assert f.__defaults__ == ((True,) if name == "__init__" else None)
    if name == "__init__":
        assert f.__defaults__[0] is True


@pytest.mark.parametrize("name", METHODS)
def test_code_objects(name):
    """Each function's code object is the plain function's, but for an empty
    body: the same first line, parameters, locals and flags, no names."""
    code = vars(ostrel.Ostrel)[name].__code__
    plain = reference.FUNCTIONS[name].__code__
    assert isinstance(code, types.CodeType)
    assert code.co_filename == SOURCE and code.co_name == name
    for attribute in ("co_firstlineno", "co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_varnames",
                      "co_nlocals", "co_freevars", "co_cellvars"):
        assert getattr(code, attribute) == getattr(plain, attribute), attribute
    assert code.co_names == ()
    # 3.14 marks code compiled in a class body; these are made, not compiled
    assert code.co_flags == plain.co_flags & ~getattr(inspect, "CO_METHOD", 0)
    assert str(inspect.signature(vars(ostrel.Ostrel)[name])) == str(inspect.signature(reference.FUNCTIONS[name]))
    # an empty body: a function made from the code object runs and does nothing
    args = [object()] * code.co_argcount
    assert types.FunctionType(code, {})(*args) is None


def test_import_brings_in_no_module_of_its_own(run_python):
    """Once its packages are imported, the import adds the module alone, as the
    plain class's does: nothing for the code objects' flags (inspect would
    cost 3.10 about 5 ms), so a blocked inspect does not matter."""
    proc = run_python("""
import sys, numpy, pyostrel
before = set(sys.modules)
sys.modules["inspect"] = None  # an import of it raises
import ostrel
del sys.modules["inspect"]
print(sorted(set(sys.modules) - before))
import inspect
print(inspect.signature(ostrel.Ostrel.__init__))
""")
    assert proc.stdout.splitlines() == ["['ostrel']", "(self, path, ocf, show=True, *args, **kwargs)"]


def test_binding_to_instances(opened):
    f = vars(ostrel.Ostrel)["init"]
    assert ostrel.Ostrel.init is f
    bound = opened.init
    assert type(bound) is types.MethodType
    assert bound.__self__ is opened and bound.__func__ is f
    assert f.__get__(None, ostrel.Ostrel) is f
    assert str(inspect.signature(ostrel.Ostrel)) == str(inspect.signature(reference.plain.Ostrel))
    assert repr(f).startswith("<function Ostrel.init at ")


def test_functions_take_attributes_like_python_functions():
    f = ostrel.Ostrel.get_sig
    f.marker = 1
    try:
        assert f.__dict__ == {"marker": 1}
    finally:
        del f.marker


def test_second_import_and_reload_return_the_same_module(run_python):
    run_python("""
        import importlib, sys
        import ostrel
        first, cls = ostrel, ostrel.Ostrel
        del sys.modules["ostrel"]
        import ostrel
        assert ostrel is first and ostrel.Ostrel is cls
        assert importlib.reload(ostrel) is first and ostrel.Ostrel is cls
    """)


def test_exec_with_a_second_module_object_is_refused(run_python):
    proc = run_python("""
        import importlib.util
        spec = importlib.util.find_spec("ostrel")
        first = importlib.util.module_from_spec(spec)
        second = importlib.util.module_from_spec(spec)
        assert first is not second
        spec.loader.exec_module(first)
        try:
            spec.loader.exec_module(second)
        except RuntimeError as e:
            print(e)
    """)
    assert proc.stdout.strip() == "Module 'ostrel' has already been imported. Re-initialisation is not supported."


@pytest.mark.parametrize("missing", ["numpy", "pyostrel"])
def test_missing_dependency_fails_then_import_recovers(run_python, missing):
    proc = run_python(f"""
        import sys, traceback
        saved = sys.modules.pop({missing!r}, None)
        sys.modules[{missing!r}] = None  # blocks the import, as an absent package would
        try:
            import ostrel
        except ModuleNotFoundError as e:
            tb = traceback.extract_tb(e.__traceback__)[-1]
            print(tb.filename, tb.lineno, tb.name)
        else:
            raise SystemExit("import succeeded")
        del sys.modules[{missing!r}]
        if saved is not None:
            sys.modules[{missing!r}] = saved
        import ostrel
        print(ostrel.Ostrel.__name__, sys.modules["ostrel"] is ostrel)
    """)
    assert proc.stdout.split("\n")[:2] == [f"org/ostrel.py {import_line(missing)} init ostrel", "Ostrel True"]


def test_failure_in_imported_package_passes_unchanged(run_python):
    proc = run_python("""
        import sys, types, traceback
        class Boom(types.ModuleType):
            pass
        import importlib.abc, importlib.machinery
        class Finder(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path, target=None):
                if name == "pyostrel":
                    return importlib.machinery.ModuleSpec(name, Loader())
        class Loader(importlib.abc.Loader):
            def create_module(self, spec): return None
            def exec_module(self, module): raise ValueError("broken package")
        sys.modules.pop("pyostrel", None)
        sys.meta_path.insert(0, Finder())
        try:
            import ostrel
        except ValueError as e:
            print(e, [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__) if f.filename == "org/ostrel.py"])
    """)
    assert proc.stdout.strip() == f"broken package [('init ostrel', {import_line('pyostrel')})]"


def test_imported_under_another_name(run_python, tmp_path):
    proc = run_python("""
        import importlib.util, sys
        import ostrel_path
        spec = importlib.util.spec_from_file_location("pkg.ostrel", ostrel_path.path)
        m = importlib.util.module_from_spec(spec)
        assert "ostrel" not in sys.modules
        spec.loader.exec_module(m)
        print(m.__name__, m.Ostrel.__module__, m.Ostrel.init.__module__, sys.modules["ostrel"] is m)
    """.replace("import ostrel_path\n", f"class ostrel_path: path = {ostrel.__file__!r}\n"))
    assert proc.stdout.split() == ["pkg.ostrel", "ostrel", "ostrel", "True"]


def test_existing_module_table_entry_is_left_alone(run_python):
    proc = run_python(f"""
        import importlib.util, sys
        sentinel = object()
        sys.modules["ostrel"] = sentinel
        spec = importlib.util.spec_from_file_location("pkg.ostrel", {ostrel.__file__!r})
        m = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(m)
        print(sys.modules["ostrel"] is sentinel, hasattr(m, "Ostrel"))
    """)
    assert proc.stdout.split() == ["True", "True"]


def test_half_initialised_module_seen_by_a_package_importing_it(run_python):
    # A package that imports ostrel while ostrel imports it gets the module
    # as far as start-up got: numpy bound, no class yet.
    proc = run_python("""
        import sys, types, importlib.abc, importlib.machinery
        class Loader(importlib.abc.Loader):
            def create_module(self, spec): return None
            def exec_module(self, module):
                import ostrel
                module.seen = sorted(k for k in ("np", "pyostrel", "Ostrel") if k in vars(ostrel))
        class Finder(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path, target=None):
                if name == "pyostrel":
                    return importlib.machinery.ModuleSpec(name, Loader())
        sys.modules.pop("pyostrel", None)
        sys.meta_path.insert(0, Finder())
        import ostrel
        print(ostrel.pyostrel.seen)
    """)
    assert proc.stdout.strip() == "['np']"


# What start-up reads its entries' types from, broken before it gets them:
# the import fails with the import's own exception and no entry of start-up.
TYPES_STAND_INS = {
    "blocked": ("ModuleNotFoundError", 'sys.modules["types"] = None'),
    "without-FunctionType": ("AttributeError", "sys.modules['types'] = stand_in('FunctionType')"),
    "without-TracebackType": ("AttributeError", "sys.modules['types'] = stand_in('TracebackType')"),
    "out-of-memory": ("MemoryError", "del sys.modules['types']; sys.meta_path.insert(0, NoMemory)"),
}


@pytest.mark.parametrize("case", TYPES_STAND_INS)
def test_failure_before_the_entry_types_are_known(run_python, case):
    expected, setup = TYPES_STAND_INS[case]
    proc = run_python(f"""
        import sys, types
        from support import entries
        real = types
        def stand_in(missing):
            m = types.ModuleType("types")
            vars(m).update((k, v) for k, v in vars(types).items() if k != missing)
            return m
        class NoMemory:
            @staticmethod
            def find_spec(name, path=None, target=None):
                if name == "types":
                    raise MemoryError
        {setup}
        try:
            import ostrel
        except Exception as e:
            print(type(e).__name__, entries(e))
        else:
            print("imported")
        if NoMemory in sys.meta_path:
            sys.meta_path.remove(NoMemory)
        sys.modules["types"] = real
        import ostrel  # afresh, and entries work
        import fake_tool
        try:
            fake_tool.failing_instance(ostrel).get_sig("gain")
        except AttributeError as e:
            print([name for name, line in entries(e)])
    """, check=False)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-2000:]}"
    assert proc.stdout.splitlines() == [f"{expected} []", "['ostrel.Ostrel.get_sig']"]


# A getattr slot that fails without setting an exception, as an interpreter
# call now and then does under a failed allocation: a module whose attribute
# `name` reads so.
SILENT_ATTRIBUTE = """
import ctypes, sys, types
GETATTRO = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.py_object, ctypes.py_object)
generic = ctypes.pythonapi.PyObject_GenericGetAttr
generic.argtypes = (ctypes.c_void_p, ctypes.c_void_p)
generic.restype = ctypes.c_void_p

class Silent(types.ModuleType):
    pass

def getattro(obj, name):
    return None if name == {name!r} else generic(id(obj), id(name))  # None: a null result

hook = GETATTRO(getattro)
ctypes.c_void_p.from_address(id(Silent) + 18 * ctypes.sizeof(ctypes.c_void_p)).value = \\
    ctypes.cast(hook, ctypes.c_void_p).value  # tp_getattro
import {module}
stand_in = Silent({module!r})
vars(stand_in).update(vars({module}))
sys.modules[{module!r}] = stand_in
"""


@pytest.mark.parametrize("module,name,step,start_up_entries", [
    ("types", "MethodType", "reading types", []),
])
def test_call_failing_without_an_exception_names_the_step(run_python, module, name, step, start_up_entries):
    # support (traceback) imported first: only start-up is to meet the stand-in
    proc = run_python("from support import entries\n" + SILENT_ATTRIBUTE.format(module=module, name=name) + """
try:
    import ostrel
except SystemError as e:
    print(e)
    print(entries(e))
""", check=False)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-2000:]}"
    assert proc.stdout.splitlines() == [f"ostrel: {step} failed without setting an exception", str(start_up_entries)]
