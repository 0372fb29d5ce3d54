"""Two of the interpreter's own paths under one failed allocation, without
ostrel: what ostrel's start-up sweep (tools/startup_sweep.py) finds crashing
inside the interpreter, shown with no extension module loaded.

    compile  the two templates that ostrel's start-up compiles (the same
             text, file name and mode, through the builtin compile(), which
             reaches the same compiler as Py_CompileString)
    type     a class with slots, whose members type_ready enters into the
             new type's dictionary, as for ostrel's function type
    import   the import of an empty Python module, up to its execution

Each runs with `_testcapi.set_nomemory(k, k + 1)` for each k of its
allocation requests, each in a forked child, which then looks at the heap:
it allocates objects of every small size and fails when two live objects
share an address (a block freed twice is handed out twice). Each point ends as

    compiled / clean   success / an exception (MemoryError, or one raised
                       for it), and a sound heap
    lost               a failure without an exception (SystemError)
    ..., double-free   then two live objects at one address
    ..., crash         then (or in the compiler) the child died of a signal

Exit status 1 when any point is not clean: the interpreter itself then has
the fault, with no extension module loaded. Found here: 3.10 and 3.11 free
the assembler's first buffers twice when one of them cannot be allocated
(assemble_init's error exit releases them and assemble() releases them
again); later allocations then hand one block to two objects, and whatever
uses them next crashes (ostrel's sweep saw it in the collector walking a
type's dictionary at exit, and in pymalloc).

    python tools/cpython_oom.py [--scenario compile|type] [--verbose]
"""

import argparse
import gc
import os
import signal
import tempfile
import sys

import _testcapi

TEMPLATES = "def f(): pass\ndef g(): yield\n"  # as org/frame/state.cpp compiles them
SLOTS = tuple(f"member{i}" for i in range(12))


def compile_templates():
    compile(TEMPLATES, "org/ostrel.py", "exec")


def make_type():
    type("T", (), {"__slots__": SLOTS})


def import_empty():
    # A module found on sys.path and never imported before in this process.
    sys.modules.pop("sweep_empty", None)
    __import__("sweep_empty")


SCENARIOS = {"compile": compile_templates, "type": make_type, "import": import_empty}


def heap_is_sound():
    """No two live objects at one address, over every small size class."""
    live = [bytes(n) for n in range(1, 600) for _ in range(8)]
    live += [[None] * n for n in range(0, 60) for _ in range(8)]
    return len({id(o) for o in live}) == len(live)


def window(k, scenario):
    _testcapi.set_nomemory(k, k + 1)
    try:
        scenario()
    finally:
        _testcapi.remove_mem_hooks()


def child(k, scenario, report):
    gc.collect()  # empty free lists: each child starts alike
    outcome = "compiled"
    try:
        window(k, scenario)
    except SystemError:
        outcome = "lost"
    except Exception:  # noqa: B902 (MemoryError, or one raised for it: "can't allocate lock")
        outcome = "clean"
    os.write(report, outcome.encode() + b"\n")
    if not heap_is_sound():
        os.write(report, b"double-free\n")


def run(k, scenario):
    """What point k did: the compilation's outcome, and what went wrong after."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            child(k, scenario, write)
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        said = f.read().splitlines()
    _, status = os.waitpid(pid, 0)
    outcome = said[0] if said else "no outcome"
    if len(said) > 1:
        outcome += ", then " + said[1]
    if os.WIFSIGNALED(status):
        outcome += (", then " if said else ", ") + f"crash ({signal.Signals(os.WTERMSIG(status)).name})"
    return outcome


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scenario", choices=SCENARIOS, default="compile")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--limit", type=int, default=5000, help="the most points tried")
    args = parser.parse_args()
    # The AST types are made on compile()'s first use (not
    # Py_CompileString's): made here, before the sweep.
    compile("", "", "exec")
    scenario = SCENARIOS[args.scenario]
    empty = tempfile.mkdtemp()
    open(os.path.join(empty, "sweep_empty.py"), "w").close()
    sys.path.insert(0, empty)
    scenario()  # its caches and interned names made before the sweep, as ostrel finds them
    faults = {}
    k = 0
    # Up to the first k that the scenario no longer reaches (it succeeds,
    # 20 points running).
    compiled = 0
    while k < args.limit and compiled < 20:
        outcome = run(k, scenario)
        compiled = compiled + 1 if outcome == "compiled" else 0
        if outcome not in ("compiled", "clean"):
            faults[k] = outcome
            if args.verbose:
                print(f"  k={k}: {outcome}")
        k += 1
    print(f"cpython_oom {args.scenario} {sys.version.split()[0]}: {k} points, {len(faults)} not clean: "
          + ", ".join(f"k={k} {o}" for k, o in faults.items()))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
