"""Allocation-failure sweep of `import ostrel`.

For each k of the import's allocation requests, a child process (forked from
this one, with numpy and the fake tool already imported, and nothing else the
import would import: checked first in a fresh interpreter, so that no part of
the import goes unswept) runs `import ostrel` with
`_testcapi.set_nomemory(k, k + 1)` in force, so that exactly that one request
fails; then imports again without the fault, runs a smoke test against the
fake tool (the same calls on the plain class in bench/plain.py, made there
too, give the expected outcome) and exits through the interpreter's normal
finalization. Each point ends as one of

    exception   the first import raised, the second import and the smoke test passed
    success     the first import succeeded and the smoke test passed
    cpython     a crash in the interpreter's own code: its innermost frame is
                the interpreter's, called by another of the interpreter's
    module      a crash in ostrel's library, or in the interpreter function
                that ostrel called directly
    lost        the import failed with SystemError for a NULL result without an
                exception (or a result with one set)
    broken      no crash, but the second import or the smoke test failed
    other       a crash in a third library, a hang, or the child failing otherwise

Crashes are told apart by the crashing thread's C stack (tests/crash_report.py).

The import's allocation requests are counted by the native helper beneath
set_nomemory's own hook, as set_nomemory counts them. Run with the
interpreter under test, from anywhere; exit status 1 when any point is
module, lost, broken or other:

    python tools/startup_sweep.py [--stride N] [--jobs N] [--points K,K...] [--json FILE]
"""

import argparse
import gc
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# numpy's BLAS must not start threads in a process that forks.
for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests"))

import _testcapi  # noqa: E402
import crash_report  # noqa: E402
import fake_tool  # noqa: E402

fake_tool.install_stub_package()  # the fake's package as pyostrel, also for the plain class
# The plain class (tests/reference.py, which imports inspect) is loaded by each
# child after its faulty import, never here: a module the parent holds is one
# whose import the children's import skips.

FAILING = ("module", "lost", "broken", "other")
KINDS = ("exception", "success", "cpython", "module", "lost", "broken", "other")
NEVER = 2**31 - 2  # a set_nomemory start (a C int) no import reaches

# What the smoke test calls, each on a fresh fake: (name, call, start state).
SMOKE = [
    ("construct", lambda C: C("p", "c"), dict(construct=True)),
    ("set_log_name", lambda o: o.set_log_name("run"), {}),
    ("start_mse", lambda o: o.start_mse(), {}),
    ("get_sig", lambda o: o.get_sig("curve"), dict(state=2)),
    ("set_sig", lambda o: o.set_sig("gain", 2), {}),
    ("close", lambda o: o.close(), dict(state=2)),
    ("package error", lambda o: o.get_sig("missing"), dict(state=2)),
]


def smoke(module):
    import reference
    return [(name, reference.run(module, call, **start).outcome()) for name, call, start in SMOKE]


def expected_smoke():
    import reference
    return smoke(reference.plain)


# ---- one point, in a forked child ----------------------------------------


def window(do_import):
    if do_import:
        import ostrel  # noqa: F401


def with_failure(k, do_import):
    _testcapi.set_nomemory(k, k + 1)
    try:
        window(do_import)
    finally:
        _testcapi.remove_mem_hooks()


def lost_exception(exc):
    """The interpreter's SystemError for a result that lost its exception
    (or kept a stray one); the module's own, which names its step, is an
    exception like any other."""
    return isinstance(exc, SystemError) and not str(exc).startswith("ostrel: ") and bool(
        re.search(r"without setting an (exception|error)|unreported exception|with an (exception|error) set", str(exc)))


def point(k):
    """Runs one point, printing what it did so far as one line of JSON after
    each stage (a crash leaves the last one)."""
    result = {"k": k}

    def stage(key, value):
        result[key] = value
        print(json.dumps(result), flush=True)

    try:
        with_failure(k, True)
        first = "ok"
    except BaseException as e:  # noqa: B902 (any outcome is a result)
        first = f"{type(e).__name__}: {e}"
        result["lost"] = lost_exception(e)
    stage("first", first)
    module = sys.modules.pop("ostrel", None)
    try:
        import ostrel
        stage("second", "a second module object" if first == "ok" and ostrel is not module else "ok")
    except BaseException as e:  # noqa: B902
        stage("second", f"{type(e).__name__}: {e}")
        return
    try:
        got, expected = smoke(ostrel), expected_smoke()
        stage("smoke", "ok" if got == expected else
              "differs: " + repr([(a, b) for a, b in zip(got, expected) if a != b])[:2000])
    except BaseException as e:  # noqa: B902
        stage("smoke", f"{type(e).__name__}: {e}")
    stage("exit", "started")


def count(native, do_import):
    native.count_start()
    try:
        with_failure(NEVER, do_import)
    finally:
        counted = native.count_stop()
    return counted


# ---- the parent ----------------------------------------------------------


class Child:
    def __init__(self, task, out, err):
        self.task, self.out, self.err = task, out, err
        self.started = time.monotonic()


def fork_children(tasks, jobs, timeout, workdir, stop=None):
    """Runs each task in a forked child, at most `jobs` at a time. In the
    parent returns {task: (wait status or None on timeout, stdout, stderr)};
    in a child returns its task as ("child", task)."""
    pending = list(tasks)[::-1]
    running = {}
    done = {}
    while pending or running:
        while pending and len(running) < jobs:
            task = pending.pop()
            out = os.path.join(workdir, f"{len(done) + len(running)}-{os.getpid()}.out")
            err = out[:-4] + ".err"
            sys.stdout.flush()
            sys.stderr.flush()
            pid = os.fork()
            if pid == 0:
                for fd, path in ((1, out), (2, err)):
                    f = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                    os.dup2(f, fd)
                    os.close(f)
                return ("child", task)
            running[pid] = Child(task, out, err)
            if task == ("point", stop):
                print(f"startup_sweep: point {stop} is pid {pid}, stopped until continued (SIGCONT)", flush=True)
        pid, status = os.waitpid(-1, os.WNOHANG)
        if pid == 0:
            now = time.monotonic()
            for pid, child in list(running.items()):
                if now - child.started > timeout:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                    done[child.task] = (None, *read_outputs(running.pop(pid)))
            time.sleep(0.002)
            continue
        child = running.pop(pid)
        done[child.task] = (status, *read_outputs(child))
    return done


def read_outputs(child):
    texts = []
    for path in (child.out, child.err):
        with open(path, errors="replace") as f:
            texts.append(f.read())
        os.unlink(path)
    return texts


# ---- classification ------------------------------------------------------

def classify(status, out, err, roots):
    result = json.loads(out.splitlines()[-1]) if out.strip() else {}
    if status is None:
        return "other", result, "hang (killed)"
    if os.WIFSIGNALED(status):
        # The last stage the child reported is the one it finished.
        stage = {"first": "in the second import", "second": "in the smoke test", "smoke": "at exit",
                 "exit": "at exit"}.get(list(result)[-1] if len(result) > 1 else None, "in the first import")
        why = f"signal {os.WTERMSIG(status)} {stage}"
        return crash_report.crash_site(err, roots), result, why
    if os.WEXITSTATUS(status) != 0 or not result:
        return "other", result, f"exit {os.WEXITSTATUS(status)}: {err[-1500:]}"
    if result.get("lost"):
        return "lost", result, result["first"]
    if result.get("second") != "ok" or result.get("smoke") != "ok":
        return "broken", result, f"second import: {result.get('second')}; smoke: {result.get('smoke')}"
    return ("success" if result["first"] == "ok" else "exception"), result, ""


IMPORTED_BY_THE_IMPORT = """
import sys
sys.path.insert(0, sys.argv[1])
import fake_tool
fake_tool.install_stub_package()
before = set(sys.modules)
import ostrel
print(" ".join(sorted(set(sys.modules) - before - {"ostrel"})))
"""


def imported_by_the_import():
    """The modules `import ostrel` imports in a fresh interpreter once numpy
    and the fake tool are there."""
    proc = subprocess.run([sys.executable, "-c", IMPORTED_BY_THE_IMPORT, os.path.join(REPO, "tests")],
                          capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        sys.exit(f"startup_sweep: a plain `import ostrel` failed:\n{proc.stderr[-3000:]}")
    return proc.stdout.split()


def prepare(workdir):
    """Everything the children share, made before the first fork."""
    native = crash_report.build(workdir)
    if native is None:
        sys.exit("startup_sweep: no C compiler (cc) to build " + crash_report.SOURCE)
    roots = crash_report.roots(os.path.join(workdir, "crash_report.so"))
    needed = imported_by_the_import()
    # importlib's bootstrap modules are the frozen ones every interpreter
    # starts with, only entered under these names (the crash report needs
    # importlib.util); anything else the parent holds is an unswept import.
    held = sorted(set(needed) & set(sys.modules) - {"importlib", "importlib._bootstrap", "importlib._bootstrap_external"})
    if held:
        sys.exit(f"startup_sweep: the import needs {held}, which the sweep has imported already: "
                 "their imports would go unswept")
    if native.install_crash_report() != 0:
        sys.exit("startup_sweep: could not install the crash report")
    # What the parent made is left out of the children's collections: each
    # child's full collection then costs nothing, and its pages stay shared.
    gc.collect()
    gc.freeze()
    return native, roots, needed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--stride", type=int, default=1, help="every N-th point only (from --offset)")
    parser.add_argument("--offset", type=int, default=0)
    parser.add_argument("--points", help="only these k, comma-separated")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--json", help="write every point's result here")
    parser.add_argument("--quiet", action="store_true", help="no list of the points that are not exception or success")
    parser.add_argument("--cores", metavar="DIR", help="children run in DIR, where their crashes leave core files")
    parser.add_argument("--stop", type=int, metavar="K",
                        help="point K's child stops itself (SIGSTOP) at its start, for a debugger to attach")
    args = parser.parse_args(argv)

    workdir = tempfile.mkdtemp(prefix="ostrel-sweep-")
    try:
        native, roots, needed = prepare(workdir)
        if args.cores:
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        started = time.monotonic()
        counts = fork_children([("count", False), ("count", True)], 2, args.timeout, workdir)
        if isinstance(counts, tuple):  # the child
            return child_main(native, counts[1])
        total = []
        for task in (("count", False), ("count", True)):
            status, out, err = counts[task]
            if status is None or not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
                sys.exit(f"startup_sweep: counting the import's allocations failed ({status}):\n{out}\n{err}")
            total.append(int(out.split()[-1]))
        n = total[1] - total[0]

        ks = [int(k) for k in args.points.split(",")] if args.points else list(range(args.offset, n, args.stride))
        results = fork_children([("point", k) for k in ks], args.jobs, args.timeout, workdir, args.stop)
        if isinstance(results, tuple):
            if args.cores:  # a folder for each child's core file ("core" in its working directory)
                os.makedirs(os.path.join(args.cores, str(results[1][1])), exist_ok=True)
                os.chdir(os.path.join(args.cores, str(results[1][1])))
            if results[1][1] == args.stop:
                os.kill(os.getpid(), signal.SIGSTOP)
            return child_main(native, results[1])
        elapsed = time.monotonic() - started
    finally:
        if os.getpid() == main_pid:
            shutil.rmtree(workdir, ignore_errors=True)

    tally = dict.fromkeys(KINDS, 0)
    rows = []
    for k in ks:
        status, out, err = results[("point", k)]
        kind, result, why = classify(status, out, err, roots)
        tally[kind] += 1
        crashed = kind in ("cpython", "module", "other")
        rows.append(dict(k=k, kind=kind, why=why, result=result,
                         frames=crash_report.symbolised(err, roots) if crashed else [],
                         stderr=err[-3000:] if kind not in ("exception", "success") else ""))
    version = sys.version.split()[0]
    stride = f", stride {args.stride} from {args.offset}" if args.stride > 1 and not args.points else ""
    print(f"startup_sweep {version}: {n} allocations in the import, {len(ks)} points{stride} "
          f"[{elapsed:.0f} s, {args.jobs} jobs]; modules it imports beyond numpy and the package, "
          f"all swept: {' '.join(needed) or 'none'}")
    print(f"  {len(ks)} points: " + ", ".join(f"{tally[kind]} {kind}" for kind in KINDS))
    if not args.quiet:
        for row in rows:
            if row["kind"] in ("exception", "success"):
                continue
            print(f"  k={row['k']} {row['kind']}: {row['why'][:300]}" + (
                f" (first import: {row['result'].get('first')})" if row["result"].get("first") else ""))
            for line in row["frames"]:
                print("      " + line)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(version=version, allocations=n, tally=tally, points=rows), f, indent=1)
    bad = sum(tally[kind] for kind in FAILING)
    if bad:
        print(f"startup_sweep {version}: FAILED: {bad} point(s) " + ", ".join(
            f"{kind} {tally[kind]}" for kind in FAILING if tally[kind]))
        return 1
    return 0


def child_main(native, task):
    # The same start for every child whatever the parent did before the
    # fork: a full collection empties the object free lists, which decide
    # whether an object's allocation reaches the allocator, and the
    # collector's counts.
    gc.collect()
    kind, arg = task
    if kind == "count":
        print(count(native, arg))
    else:
        point(arg)
    return 0


main_pid = os.getpid()

if __name__ == "__main__":
    sys.exit(main())
