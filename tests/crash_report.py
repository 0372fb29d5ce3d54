"""Whose code a crashed child process crashed in, from the crashing thread's
C stack: ostrel's, the interpreter's own, or another library's.

The native helper (tests/native/crash_report.c, built here with the C
compiler at hand) writes that stack from its signal handler. Frames of the
C library, the unwinder and the helper are skipped, and a call through a
null or wild pointer counts for its caller. The interpreter's own code is
the executable, libpython and the standard library's extension modules. A
crash in the very interpreter function that ostrel called (no other frame of
the interpreter's in between) is ostrel's: it handed over what that function
crashed on (a null callable, a freed object).

Used by tools/startup_sweep.py and the exit tests; imports nothing of
pytest.
"""

import ctypes
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import sysconfig

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native", "crash_report.c")
SYSTEM = re.compile(r"/(libc|libm|libpthread|libdl|ld-linux[^/]*|libgcc_s|libstdc\+\+|libc\+\+[^/]*)[.-][^/]*$")
# What a C++ runtime prints when it ends the process from inside a library.
TERMINATE = re.compile(r"terminate called|libc\+\+abi: terminating")


def compiler():
    return os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")


def compile_library(source, out, optimise="-O1"):
    """tests/native/<source> built into the shared library `out`; False
    where there is no C compiler."""
    if not compiler():
        return False
    subprocess.run([compiler(), optimise, "-g", "-shared", "-fPIC", "-o", out,
                    os.path.join(os.path.dirname(SOURCE), source), "-ldl"], check=True)
    return True


def build(workdir):
    """The helper built into `workdir` as crash_report.so, loaded: a
    ctypes.PyDLL, or None where there is no C compiler."""
    out = os.path.join(workdir, "crash_report.so")
    if not compile_library("crash_report.c", out):
        return None
    lib = ctypes.PyDLL(out)  # PyDLL: called with the GIL held, as the allocator hooks need
    lib.count_stop.restype = ctypes.c_long
    return lib


def install_line(helper_path):
    """The Python line that makes a child process write the report."""
    return f"import ctypes; ctypes.PyDLL({helper_path!r}).install_crash_report()\n"


def roots(helper_path):
    """The objects a frame may lie in, for crash_site."""
    spec = importlib.util.find_spec("ostrel")
    if spec is None or not spec.origin:
        raise RuntimeError("ostrel is not importable by " + sys.executable)
    stdlib = {os.path.realpath(sysconfig.get_path(p)) for p in ("stdlib", "platstdlib")}
    testcapi = importlib.util.find_spec("_testcapi")
    if testcapi is not None and testcapi.origin:
        stdlib.add(os.path.realpath(os.path.dirname(testcapi.origin)))
    return {"ostrel": os.path.realpath(spec.origin), "helper": os.path.realpath(helper_path),
            "executable": os.path.realpath(sys.executable), "stdlib": sorted(stdlib)}


def frames(stderr):
    """The report's frames, innermost first: [(object path or None, offset
    in it or None, the frame's fields as one text)]."""
    out = []
    for line in stderr.splitlines():
        if line.startswith("sweep-frame\t"):
            fields = line.split("\t")[1:]
            path = None if fields[1] == "?" else os.path.realpath(fields[1])
            offset = int(fields[2][1:], 16) if path and len(fields) > 2 else None
            out.append((path, offset, " ".join(fields)))
    return out


def _interpreters(path, roots):
    return (path == roots["executable"] or os.path.basename(path).startswith("libpython")
            or any(path.startswith(d + os.sep) for d in roots["stdlib"]))


def crash_site(stderr, roots):
    """"module", "cpython" or "other" for a crashed child's stderr; "other"
    too where it holds no report."""
    if TERMINATE.search(stderr):
        return "module"
    owners = []
    for path, _, _ in frames(stderr):
        if path is None or path == roots["helper"] or SYSTEM.search(path):
            continue
        owners.append("module" if path == roots["ostrel"] else "cpython" if _interpreters(path, roots) else "other")
    if owners[:2] == ["cpython", "module"]:
        return "module"
    return owners[0] if owners else "other"


def symbolised(stderr, roots, limit=12):
    """The report's frames, with function names where addr2line knows them."""
    lines = []
    addr2line = shutil.which("addr2line")
    for path, offset, text in [f for f in frames(stderr) if f[0] != roots["helper"]][:limit]:
        where = ""
        if addr2line and offset is not None:
            proc = subprocess.run([addr2line, "-f", "-C", "-i", "-e", path, hex(offset - 1)],
                                  capture_output=True, text=True)
            names = proc.stdout.split("\n")[::2]
            if proc.returncode == 0 and names and names[0] not in ("??", ""):
                where = "  [" + " < ".join(n for n in names if n) + "]"
        lines.append(f"{text}{where}")
    return lines
