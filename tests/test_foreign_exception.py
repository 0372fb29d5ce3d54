"""A C++ exception of another extension, thrown through the interpreter into
a module call, ends the process as it ends the plain Python class's: the C++
runtime terminates it (SIGABRT), naming the exception; it never hangs."""

import os
import shutil
import signal
import subprocess
import sys

import pytest

import ostrel

NATIVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native")
MESSAGE = "boom from another extension"

# start_mse calls self.init when there is no application: the callback that
# reaches the faulty extension, in the plain class and in the module alike.
CODE = """
import ctypes, sys
sys.path.insert(0, {tests!r})
import fake_tool
fake_tool.install_stub_package()
if {plain}:
    import reference
    Ostrel = reference.plain.Ostrel
else:
    from ostrel import Ostrel
lib = ctypes.{loader}({library!r})
o = Ostrel.__new__(Ostrel)
o.app = None
o.init = lambda: lib.throw_from_extension({kind!r}.encode(), {message!r}.encode(), {set_error})
print("calling", flush=True)
o.start_mse()
print("returned", flush=True)
"""


@pytest.fixture(scope="module")
def foreign_throw(tmp_path_factory):
    """tests/native/foreign_throw.cpp built with the system's C++ compiler
    and its shared C++ runtime, as another extension would be."""
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if not cxx:
        pytest.skip("no C++ compiler to build the throwing extension")
    out = str(tmp_path_factory.mktemp("foreign-throw") / "foreign_throw.so")
    subprocess.run([cxx, "-O1", "-shared", "-fPIC", "-o", out, os.path.join(NATIVE, "foreign_throw.cpp"), "-ldl"],
                   check=True)
    return out


def run(library, plain, kind, set_error):
    code = CODE.format(tests=os.path.dirname(os.path.abspath(__file__)), plain=plain, library=library, kind=kind,
                       loader="PyDLL" if set_error else "CDLL", message=MESSAGE, set_error=int(set_error))
    try:
        # The timeout only detects a hang: a clean run ends in well under a second.
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"{'plain class' if plain else 'module'} hung after the throw: {hung.stdout!r} {hung.stderr!r}")


def module_runtime_is_libcxx():
    """Whether the module was linked with libc++abi (the wheel is), to which
    the thrower's libstdc++ exception is foreign: its terminate handler names
    no such exception, so the module names it first. With libstdc++ the
    module shares the thrower's runtime, whose handler names it."""
    with open(ostrel.__file__, "rb") as f:
        return b"libc++abi" in f.read()


# (what is thrown, the type as named, its message or None)
KINDS = {
    "std::runtime_error": ("runtime_error", "std::runtime_error", MESSAGE),
    "std::exception as a second base": ("second_base", "(anonymous namespace)::SecondBase", MESSAGE),
    "int": ("int", "int", None),
}


@pytest.mark.parametrize("set_error", [False, True], ids=["no Python exception", "Python exception set"])
@pytest.mark.parametrize("kind, type_name, message", KINDS.values(), ids=KINDS.keys())
def test_foreign_exception_terminates_as_in_plain_class(foreign_throw, kind, type_name, message, set_error):
    plain = run(foreign_throw, True, kind, set_error)
    ours = run(foreign_throw, False, kind, set_error)
    named = [f"terminate called after throwing an instance of '{type_name}'"]
    if message:
        named.append(f"what():  {message}")
    assert plain.returncode == -signal.SIGABRT, f"the reference does not hold here: {plain}"
    assert all(line in plain.stderr for line in named), plain.stderr
    assert (ours.returncode, ours.stdout) == (plain.returncode, "calling\n"), ours
    if module_runtime_is_libcxx():
        described = f"ostrel: a C++ exception of another runtime crossed a call: {type_name}"
        assert described + (f": {message}\n" if message else "\n") in ours.stderr, ours.stderr
    else:
        assert all(line in ours.stderr for line in named), ours.stderr
