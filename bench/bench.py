"""Per-call cost of ostrel's compiled Ostrel against the same class in plain Python.

Both classes (ostrel.Ostrel and bench/plain.py) are driven by the same fake
package (bench/fake), whose operations are all C-level callables, so the
figures are the classes' own cost. Every figure is a median of repeated runs.
Beside them, each method row's floor (bench/floor.c, built here into
build/bench-floor): one C method dispatch, the row's package calls and one
generic attribute access per instance attribute the body reads or writes;
and its fuller floor: the whole body in the cheapest exact C (the floor plus
nested method calls through the instance, comparisons, truth tests, `in` and
the type tests). A second table drives the method rows with Python-level
stand-ins (bench/python_fake.py), as the real and the simulated package are.

    python bench/bench.py           this interpreter; ostrel must be installed
    python bench/bench.py --all     every CPython >= 3.10 under pyenv and Debian's
                                    3.14 and 3.15 (in the sid root of tools/chroot.sh),
                                    one venv each, all with the same wheel from dist/
    python bench/bench.py --smoke   one short round: checks that every row runs;
                                    its figures are no measurement, so no verdicts

The floor module is compiled with `cc` (or $CC) and the interpreter's headers
into build/bench-floor/_floor.abi3.so; --floor PATH takes a built one.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
import types

# numpy's BLAS pool spins on every core for a while after import; one thread
# keeps the timed core alone. Set before anything imports numpy, children inherit it.
for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake")
REPO = os.path.dirname(HERE)
IMPLS = ("ostrel", "plain")
# Interpreters this host's release lacks, run in a Debian sid root; their venvs
# sit inside the repository, which the root sees at the same path.
CHROOT = os.path.join(REPO, "tools", "chroot.sh")
FLOOR_SOURCE = os.path.join(HERE, "floor.c")
EMPTY_SOURCE = os.path.join(HERE, "empty.c")
FLOOR_BUILD = os.path.join(REPO, "build", "bench-floor")
ROOT_MINORS = ("3.14", "3.15")
ROOT_VENVS = os.path.join(REPO, "build", "sid-venvs")

# CPU time of the timing thread where it is fine-grained (Linux): on a shared
# machine, time lost while another process runs does not count.
CLOCK = "thread_time" if time.get_clock_info("thread_time").resolution <= 1e-6 else "perf_counter"

# label, statement, baseline statement whose cost is subtracted, method has a
# body of more than one statement. Names come from namespace() below.
CALL_ROWS = [
    ("__init__", "Ostrel(p, c)", "pass", True),
    ("init", "o.init()", "pass", True),
    ("set_log", "o.set_log(f)", "pass", True),
    ("set_log_dir", "o.set_log_dir(d)", "pass", False),
    ("set_log_name", "o.set_log_name(n)", "pass", True),
    ("start_mse", "o.start_mse()", "pass", True),
    ("stop_mse", "o.stop_mse()", "pass", True),
    # close clears app; putting it back is timed alone and subtracted
    ("close", "o.app = app; o.close()", "o.app = app", True),
    ("get_sig scalar", "o.get_sig(s)", "pass", True),
    ("get_sig array", "o.get_sig(a)", "pass", True),
    ("set_sig scalar", "o.set_sig(s, x)", "pass", True),
    ("set_sig list", "o.set_sig(a, v)", "pass", True),
    ("init(1) failure, warm", "try:\n    o.init(1)\nexcept TypeError:\n    pass", "pass", None),
]
FIRST_FAILURE = "init(1) failure, first"
IMPORT = "import (own cost)"
ROW_ORDER = [r[0] for r in CALL_ROWS] + [FIRST_FAILURE, IMPORT]
# Each method row's floor: the same statement on an instance of floor.Ostrel,
# whose method for the row does only what the row must (bench/floor.c).
FLOOR_ROWS = {label: (stmt, baseline) for label, stmt, baseline, multi in CALL_ROWS if multi is not None}
FLOOR_ROWS.update({
    "get_sig scalar": ("o.get_sig_scalar(s)", "pass"),
    "get_sig array": ("o.get_sig_array(a)", "pass"),
    "set_sig scalar": ("o.set_sig_scalar(s, x)", "pass"),
    "set_sig list": ("o.set_sig_list(a, v)", "pass"),
})
# The fuller floor: each method's whole body in C (floor.FullMethods).
FULL_ROWS = {label: (stmt, baseline) for label, stmt, baseline, multi in CALL_ROWS if multi is not None}
DISPATCH = ("o.empty()", "pass")  # one C method that does nothing
MULTI_STATEMENT = [label for label, _, _, multi in CALL_ROWS if multi]
METHOD_ROWS = [label for label, _, _, multi in CALL_ROWS if multi is not None]
# The second table's rows: those that reach the package, and the binding failure.
PYTHON_ROWS = METHOD_ROWS + ["init(1) failure, warm"]
SIDES = ("ostrel", "plain", "floor", "full")

# Child processes: each starts a fresh interpreter, so the figure is for a
# first time in a process. The import child loads what ostrel's start-up
# imports before the clock starts, so only the module's own work is timed.
CHILD_PRELUDE = f"""
import sys, time
sys.path[:0] = [{FAKE!r}, {HERE!r}]
clock = time.{CLOCK}_ns
"""
IMPORT_CHILD = CHILD_PRELUDE + """
import numpy, pyostrel, os
before = set(sys.modules)
t0 = clock()
import {impl}
t1 = clock()
print(t1 - t0, *sorted(set(sys.modules) - before - {{{impl!r}}}))
"""
FIRST_FAILURE_CHILD = CHILD_PRELUDE + """
import pyostrel, stand_ins
import {impl} as m
stand_ins.install(m)
o = m.Ostrel("p", "c")
t0 = clock()
try:
    o.init(1)
except TypeError:
    pass
t1 = clock()
print(t1 - t0)
"""


def build_extension(source, name, python=None):
    """`source` as the abi3 extension `name` in build/bench-floor, built with
    the headers of `python` (default: this interpreter); rebuilt when the
    source or the headers differ from the last build's. Returns its path."""
    out = os.path.join(FLOOR_BUILD, f"{name}.abi3.so")
    query = "import sysconfig; print(sysconfig.get_paths()['include'])"
    include = subprocess.run([python or sys.executable, "-c", query], check=True, capture_output=True,
                             text=True).stdout.strip()
    stamp, signature = out + ".built-with", f"{include} {os.path.getmtime(source)}"
    if os.path.exists(out) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == signature:
                return out
    os.makedirs(FLOOR_BUILD, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=FLOOR_BUILD, suffix=".so")  # renamed into place: runs side by side see a whole file
    os.close(fd)
    try:
        sh(os.environ.get("CC", "cc"), "-O2", "-shared", "-fPIC", "-Wall", "-DPy_LIMITED_API=0x030A0000",
           f"-I{include}", source, "-o", tmp)
        os.replace(tmp, out)
        with open(stamp, "w") as f:
            f.write(signature)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)
    return out


def build_floor(python=None):
    """bench/floor.c, and beside it bench/empty.c (the import row's floor, see
    empty_beside); returns the floor module's path."""
    build_extension(EMPTY_SOURCE, "_empty", python)
    return build_extension(FLOOR_SOURCE, "_floor", python)


def empty_beside(floor):
    """The empty extension build_floor put beside the floor module `floor`."""
    path = os.path.join(os.path.dirname(os.path.abspath(floor)), "_empty.abi3.so")
    if not os.path.exists(path):
        raise SystemExit(f"no empty extension beside {floor}: build_floor() makes both")
    return path


def load_floor(path):
    import importlib.machinery
    import importlib.util

    loader = importlib.machinery.ExtensionFileLoader("_floor", path)
    floor = importlib.util.module_from_spec(importlib.util.spec_from_file_location("_floor", path, loader=loader))
    loader.exec_module(floor)
    # Classes made like plain's, so their instances hold their attributes alike.
    floor.Ostrel = type("Ostrel", (floor.Methods,), {"__module__": "_floor"})
    floor.Full = type("Ostrel", (floor.FullMethods,), {"__module__": "_floor"})
    return floor


def load(floor=None):
    """Both modules, and the floor's from the file `floor` if given, their
    globals pointed at the fakes."""
    sys.path[:0] = [FAKE, HERE]
    import pyostrel
    import stand_ins

    if not os.path.samefile(os.path.dirname(pyostrel.__file__), os.path.join(FAKE, "pyostrel")):
        raise SystemExit(f"pyostrel comes from {pyostrel.__file__}, not the benchmark's fake")
    import ostrel
    import plain

    modules = {"ostrel": ostrel, "plain": plain}
    if floor:
        modules["floor"] = load_floor(floor)
        # the fuller floor's class, in the floor module (whose globals it reads)
        modules["full"] = types.SimpleNamespace(Ostrel=modules["floor"].Full)
    use_package(modules, "c")
    return modules


def use_package(modules, package):
    """Points the modules' globals at the C-level fake ("c") or the
    Python-level stand-ins ("python"); load() has put both on the path."""
    import pyostrel
    import python_fake
    import stand_ins

    for name, m in modules.items():
        if name == "full":
            continue  # its globals are the floor module's
        if package == "c":
            m.pyostrel = pyostrel
            stand_ins.install(m)
        else:
            python_fake.install(m)


def namespace(module):
    cls = module.Ostrel
    o = cls("p", "c")
    return {"Ostrel": cls, "o": o, "app": o.app, "p": "p", "c": "c", "f": "E:run.mf4", "d": "D:",
            "n": "test.mf4", "s": "gain", "a": "curve", "x": 2.5, "v": [1.0, 2.0, 3.0, 4.0]}


def timer(stmt, ns):
    # Unpacked into locals of the timing function, as a script would hold them.
    setup = "\n".join(f"{k} = _ns[{k!r}]" for k in ns)
    return timeit.Timer(stmt, setup, timer=getattr(time, CLOCK), globals={"_ns": ns})


def per_call(t, number):
    return t.timeit(number) / number * 1e9


def calibrate(t, target):
    """A loop count for which one timing lasts about `target` seconds."""
    number = 1
    while True:
        took = t.timeit(number)
        if took >= target / 10 or number >= 1 << 30:
            return max(1, int(number * target / max(took, 1e-9)))
        number *= 10


def preflight(modules):
    """Each row's statement runs, and both classes answer alike."""
    answers = {}
    for impl in IMPLS:
        ns = namespace(modules[impl])
        for label, stmt, baseline, _ in CALL_ROWS:
            exec(stmt, None, dict(ns))
            exec(baseline, None, dict(ns))
        o = ns["o"]
        o.set_sig("gain", 1.5)
        o.set_sig("curve", [1.0, 2.0, 3.0, 4.0])
        answers[impl] = (o.get_sig("gain"), o.get_sig("curve"), o.log_name, o.log_dir)
    if answers["ostrel"] != answers["plain"]:
        raise SystemExit(f"the two classes disagree: {answers}")
    if "floor" in modules:
        preflight_floor(modules["plain"], modules["floor"], modules["full"])


def outcome(module, stmt):
    """What a row's statement returns and leaves in the instance's attributes."""
    ns = namespace(module)
    *before, last = stmt.split("; ")
    exec("; ".join(before + [f"_r = {last}"]), None, ns)
    result = ns["_r"]
    return (vars(result) if isinstance(result, module.Ostrel) else result), vars(ns["o"])


def preflight_floor(plain, floor, full):
    """Each floor makes the row's writes and returns its result."""
    for rows, module, kind in ((FLOOR_ROWS, floor, "floor"), (FULL_ROWS, full, "fuller floor")):
        for label, (stmt, _) in rows.items():
            want, got = outcome(plain, dict((r[0], r[1]) for r in CALL_ROWS)[label]), outcome(module, stmt)
            if want != got:
                raise SystemExit(f"{kind} of {label!r} differs from plain: {got} != {want}")


def statements(label):
    """(impl, statement, baseline) of one row; the floor where it has one."""
    stmt, baseline = dict((r[0], r[1:3]) for r in CALL_ROWS)[label]
    out = [(impl, stmt, baseline) for impl in IMPLS]
    if label in FLOOR_ROWS:
        out.append(("floor", *FLOOR_ROWS[label]))
    if label in FULL_ROWS:
        out.append(("full", *FULL_ROWS[label]))
    return out


def measure_calls(modules, rounds, target, progress, labels=None):
    progress("calibrating")
    runs = {}
    labels = labels or [label for label, _, _, _ in CALL_ROWS]
    jobs = [(label, impl, stmt, baseline) for label in labels
            for impl, stmt, baseline in statements(label) if impl in modules]
    if "floor" in modules:
        jobs.append((DISPATCH[0], "floor", *DISPATCH))
    for label, impl, stmt, baseline in jobs:
        ns = namespace(modules[impl])
        t, b = timer(stmt, ns), timer(baseline, ns)
        runs[label, impl] = (t, b, calibrate(t, target), [])
    rows = list(dict.fromkeys(label for label, _, _, _ in jobs))
    # Every round visits every row, so rows compared with one another (a
    # failure against a success) meet the same spread of machine states.
    for r in range(rounds):
        progress(f"round {r + 1}/{rounds}")
        for label in rows:
            impls = [impl for impl in SIDES if (label, impl) in runs]
            k = r % len(impls)  # each side runs first as often as the others
            for impl in impls[k:] + impls[:k]:
                t, b, number, samples = runs[label, impl]
                samples.append(per_call(t, number) - per_call(b, number))
    results = {label: summary(runs[label, "ostrel"][3], runs[label, "plain"][3],
                              runs[label, "floor"][3] if (label, "floor") in runs else None,
                              runs[label, "full"][3] if (label, "full") in runs else None)
               for label in labels}
    if "floor" in modules:
        results[DISPATCH[0]] = {"floor": statistics.median(runs[DISPATCH[0], "floor"][3])}
    return results


def summary(ostrel, plain, floor=None, full=None):
    """Medians per side, and the median of the ratios of samples taken back to
    back, which a machine whose speed drifts disturbs less."""
    out = {"ostrel": statistics.median(ostrel), "plain": statistics.median(plain),
           "ratio": statistics.median(o / p for o, p in zip(ostrel, plain))}
    if floor:
        out.update(floor=statistics.median(floor), floor_ratio=statistics.median(o / f for o, f in zip(ostrel, floor)))
    if full:
        out.update(full=statistics.median(full), full_ratio=statistics.median(o / f for o, f in zip(ostrel, full)))
    return out


def child(code, impl, env):
    proc = subprocess.run([sys.executable, "-c", code.format(impl=impl)], capture_output=True, text=True,
                          cwd=tempfile.gettempdir(), env=env)
    if proc.returncode != 0:
        raise SystemExit(f"child for {impl} failed:\n{proc.stderr}")
    return proc.stdout.split()


def measure_children(runs, progress, empty):
    """The subprocess rows; the import row's floor is the import of `empty`,
    an extension that does nothing."""
    results, imported = {}, {}
    with tempfile.TemporaryDirectory() as pycache:
        # plain is imported from its .pyc, as an installed module would be, even
        # where the environment forbids writing bytecode; none lands in the repo.
        env = dict(os.environ, PYTHONPYCACHEPREFIX=pycache)
        env.pop("PYTHONDONTWRITEBYTECODE", None)
        empty_env = dict(env, PYTHONPATH=os.pathsep.join(filter(None, [os.path.dirname(empty),
                                                                       env.get("PYTHONPATH")])))
        for label, code in ((FIRST_FAILURE, FIRST_FAILURE_CHILD), (IMPORT, IMPORT_CHILD)):
            progress(label)
            impls = IMPLS + ("_empty",) if code is IMPORT_CHILD else IMPLS
            samples = {impl: [] for impl in impls}
            envs = {impl: empty_env if impl == "_empty" else env for impl in impls}
            for impl in impls:
                child(code, impl, envs[impl])  # warms the file cache and writes plain's .pyc
            for r in range(runs):
                for impl in impls if r % 2 == 0 else impls[::-1]:
                    out = child(code, impl, envs[impl])
                    samples[impl].append(int(out[0]))
                    if code is IMPORT_CHILD:
                        imported[impl] = out[1:]
            results[label] = summary(samples["ostrel"], samples["plain"], samples.get("_empty"))
    return results, imported


def run_here(args):
    rounds, target, runs = (1, 0.001, 1) if args.smoke else (args.rounds, args.target_ms / 1000, args.runs)
    python = ".".join(map(str, sys.version_info[:3]))

    def progress(label):
        print(f"[{python}] {label}", file=sys.stderr, flush=True)

    floor = args.floor or build_floor()
    modules = load(floor)
    preflight(modules)
    rows = measure_calls(modules, rounds, target, progress)
    use_package(modules, "python")
    preflight(modules)
    python_rows = measure_calls(modules, rounds, target, lambda label: progress(f"Python-level package: {label}"),
                                PYTHON_ROWS)
    use_package(modules, "c")
    child_rows, imported = measure_children(runs, progress, empty_beside(floor))
    rows.update(child_rows)
    return {"python": python, "rows": rows, "python_rows": python_rows, "imported": imported,
            "settings": {"rounds": rounds, "target_ms": target * 1000, "runs": runs, "clock": CLOCK}}


# ---- report ---------------------------------------------------------------

def fmt(ns):
    return f"{ns:,.0f}" if abs(ns) >= 100 else f"{ns:.1f}"


def table(res, key="rows", labels=ROW_ORDER):
    """One interpreter's rows: both classes, their ratio, the floor and the
    fuller floor."""
    lines = [f"| row | {res['python']} ostrel | plain | ostrel/plain | floor | ostrel/floor | full floor | ostrel/full |",
             "|---|---|---|---|---|---|---|---|"]
    for label in labels:
        row = res[key][label]
        cells = [fmt(row["ostrel"]), fmt(row["plain"]), f"{row['ratio']:.2f}"]
        for side in ("floor", "full"):
            cells += [fmt(row[side]), f"{row[side + '_ratio']:.2f}"] if side in row else ["", ""]
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def verdicts(res):
    """The targets for one interpreter: (met, text)."""
    rows = res["rows"]
    minor = tuple(map(int, res["python"].split(".")[:2]))
    out = []

    def within(labels, key, limit, text):
        missed = [f"{label} {rows[label][key]:.3f}" for label in labels if rows[label][key] > limit]
        return not missed, f"{text} <= {limit}" + (": missed " + ", ".join(missed) if missed else "")

    out.append(within(METHOD_ROWS, "floor_ratio", 1.05, "every method row, ostrel/floor"))
    out.append(within(METHOD_ROWS, "full_ratio", 1.03, "every method row, ostrel/fuller floor"))
    if minor == (3, 10):
        out.append(within(METHOD_ROWS, "ratio", 1.0, "every method row, ostrel/plain"))
        missed = [f"{label} {res['python_rows'][label]['ratio']:.3f}" for label in PYTHON_ROWS
                  if res["python_rows"][label]["ratio"] > 1.0]
        out.append((not missed, "with the Python-level package, every row ostrel/plain <= 1.0"
                    + (": missed " + ", ".join(missed) if missed else "")))
    warm, ok = rows["init(1) failure, warm"]["ostrel"], rows["init"]["ostrel"]
    out.append((warm <= 2 * ok, f"warm binding failure within 2x of init: {fmt(warm)} ns vs {fmt(ok)} ns "
                                f"({warm / ok:.2f}x)"))
    imp = rows[IMPORT]
    out.append((imp["ostrel"] < 1e6, f"import ostrel own cost < 1 ms: {imp['ostrel'] / 1e6:.3f} ms"))
    if minor >= (3, 11):
        out.append((imp["floor_ratio"] <= 2, f"import ostrel own cost <= 2x an empty extension's: "
                                             f"{fmt(imp['ostrel'])} ns vs {fmt(imp['floor'])} ns "
                                             f"({imp['floor_ratio']:.2f}x)"))
    return out


def smoke_report(results):
    """A smoke round only shows that everything runs: one line per interpreter."""
    for res in results:
        def figures(row):
            return all(isinstance(v, (int, float)) and v == v for v in row.values())

        bad = [label for label in ROW_ORDER + [DISPATCH[0]] if label not in res["rows"]
               or not figures(res["rows"][label])
               or ((label in FLOOR_ROWS or label == IMPORT) and "floor" not in res["rows"][label])
               or (label in FULL_ROWS and "full" not in res["rows"][label])]
        bad += [f"{label} (Python-level package)" for label in PYTHON_ROWS
                if label not in res["python_rows"] or not figures(res["python_rows"][label])]
        if bad:
            raise SystemExit(f"{res['python']}: rows without figures: {', '.join(bad)}")
        print(f"{res['python']}: all {len(ROW_ORDER)} rows ran (and {len(PYTHON_ROWS)} with the Python-level package), "
              f"both classes answered alike, {len(FLOOR_ROWS)} floors and {len(FULL_ROWS)} fuller floors made the "
              f"same writes and results")
    print("(one short round: its figures are no measurement; they and the targets are in bench/README.md)")


def report(results):
    for res in results:
        print(table(res))
        print(f"floor's dispatch alone, an empty C method `{DISPATCH[0]}`: {fmt(res['rows'][DISPATCH[0]]['floor'])} ns\n")
    for res in results:
        print(f"With the Python-level package (bench/python_fake.py):\n{table(res, 'python_rows', PYTHON_ROWS)}\n")
    for res in results:
        print(f"{res['python']}: modules first imported by `import ostrel`: "
              f"{' '.join(res['imported']['ostrel']) or 'none'}")
        for met, text in verdicts(res):
            mark = {True: "met   ", False: "MISSED", None: "report"}[met]
            print(f"  {mark} {text}")
    s = results[0]["settings"]
    print(f"\nns per call by time.{s['clock']}, loop overhead subtracted; medians of {s['rounds']} rounds of "
          f"~{s['target_ms']:g} ms per row and side; subprocess rows: medians of {s['runs']} fresh interpreters;\n"
          f"ratios = medians of ostrel/plain and ostrel/floor over samples taken back to back;\n"
          f"floor = one C method dispatch + the row's package calls + one generic get/set per instance attribute "
          f"(bench/floor.c); full floor = the whole body in the cheapest exact C (floor.FullMethods);\n"
          f"the import row's floor: importing an extension that does nothing (bench/empty.c)")


# ---- every interpreter ----------------------------------------------------

def bindir(venv):
    return os.path.join(venv, "Scripts" if os.name == "nt" else "bin")


def venv_python(venv):
    return os.path.join(bindir(venv), "python.exe" if os.name == "nt" else "python")


def sh(*cmd, **kw):
    print("+", " ".join(cmd), file=sys.stderr, flush=True)
    subprocess.run(cmd, check=True, **kw)


def interpreters(root):
    """(name, python, command prefix) of each pyenv CPython >= 3.10, oldest first."""
    found = []
    for name in os.listdir(os.path.join(root, "versions")):
        parts = name.split(".")
        if len(parts) == 3 and all(p.isdigit() for p in parts) and (int(parts[0]), int(parts[1])) >= (3, 10):
            exe = os.path.join(root, "versions", name, "bin", "python3")
            if os.path.exists(exe):
                found.append((tuple(map(int, parts)), name, exe))
    return [(name, exe, []) for _, name, exe in sorted(found)]


def root_interpreters(have):
    """Debian's interpreters of ROOT_MINORS that pyenv lacks; the root is made if absent."""
    minors = [m for m in ROOT_MINORS if m not in have]
    if not minors:
        return []
    proc = subprocess.run(["bash", CHROOT, "prepare"], capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"{proc.stderr.strip()}\n(--no-sid leaves out Debian's {', '.join(minors)})")
    return [(f"{m}-sid", f"/usr/bin/python{m}", ["bash", CHROOT, "run"]) for m in minors]


def ensure_venv(venv, python, packages, prefix=()):
    # lexists: a venv of the root links to an interpreter only the root has
    if not os.path.lexists(venv_python(venv)):
        sh(*prefix, python, "-m", "venv", venv)
    missing = [p for p, mod in packages if subprocess.run([*prefix, venv_python(venv), "-c", f"import {mod}"],
                                                          capture_output=True).returncode != 0]
    if missing:
        sh(*prefix, venv_python(venv), "-m", "pip", "install", "-q", *missing)


def newest_source_time():
    paths = [os.path.join(REPO, "CMakeLists.txt"), os.path.join(REPO, "pyproject.toml")]
    for top, _, files in os.walk(os.path.join(REPO, "org")):
        paths += [os.path.join(top, f) for f in files]
    return max(os.path.getmtime(p) for p in paths)


def find_wheel(dist):
    wheels = [os.path.join(dist, f) for f in os.listdir(dist)] if os.path.isdir(dist) else []
    # The Linux wheel: a release folder holds the Windows one beside it.
    wheels = [w for w in wheels if os.path.basename(w).startswith("ostrel-") and "-cp310-abi3-" in w
              and "linux" in os.path.basename(w) and w.endswith(".whl")]
    return max(wheels, key=os.path.getmtime) if wheels else None


def build_wheel(venvs, pythons, dist):
    """Builds the wheel with the oldest interpreter's headers, into dist/."""
    name, exe, _ = pythons[0]
    venv = os.path.join(venvs, "build")
    ensure_venv(venv, exe, [("scikit-build-core", "scikit_build_core"), ("cmake", "cmake"), ("ninja", "ninja")])
    # A private build directory and output: the work tree's build/ may be in use.
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "dist")
        sh(venv_python(venv), "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps",
           f"--config-settings=build-dir={os.path.join(tmp, 'build')}", "-w", out, REPO,
           env=dict(os.environ, PATH=bindir(venv) + os.pathsep + os.environ.get("PATH", "")))
        os.makedirs(dist, exist_ok=True)
        for f in os.listdir(out):
            shutil.move(os.path.join(out, f), os.path.join(dist, f))
    return find_wheel(dist)


def install_wheel(venv, wheel, prefix=()):
    stamp = os.path.join(venv, ".ostrel-wheel")
    signature = f"{os.path.abspath(wheel)} {os.path.getmtime(wheel)} {os.path.getsize(wheel)}"
    if os.path.exists(stamp) and open(stamp).read() == signature:
        return
    sh(*prefix, venv_python(venv), "-m", "pip", "install", "-q", "--force-reinstall", "--no-deps", wheel)
    with open(stamp, "w") as f:
        f.write(signature)


def run_all(args):
    pythons = interpreters(args.pyenv)
    if not pythons:
        raise SystemExit(f"no CPython >= 3.10 under {args.pyenv}/versions")
    venvs = os.path.abspath(args.venvs)
    dist = os.path.join(REPO, "dist")
    wheel = args.wheel or (None if args.rebuild else find_wheel(dist))
    if wheel and not args.wheel and os.path.getmtime(wheel) < newest_source_time():
        print(f"note: {wheel} is older than the sources; --rebuild makes a new one", file=sys.stderr)
    wheel = wheel or build_wheel(venvs, pythons, dist)
    print(f"wheel: {wheel}", file=sys.stderr)
    floor = build_floor(pythons[0][1])  # abi3, 3.10's headers: one file for every interpreter, the root's too
    if not args.no_sid:
        pythons += root_interpreters({name.rsplit(".", 1)[0] for name, _, _ in pythons})
    root_wheel = wheel
    if any(prefix for _, _, prefix in pythons) and os.path.commonpath([REPO, os.path.abspath(wheel)]) != REPO:
        os.makedirs(ROOT_VENVS, exist_ok=True)  # where the root sees it
        root_wheel = shutil.copy2(wheel, ROOT_VENVS)

    results = []
    for name, exe, prefix in pythons:
        venv = os.path.join(ROOT_VENVS, f"bench-py{name}") if prefix else os.path.join(venvs, f"py{name}")
        ensure_venv(venv, exe, [("numpy", "numpy")], prefix)
        install_wheel(venv, root_wheel if prefix else wheel, prefix)
        if prefix:
            os.makedirs(ROOT_VENVS, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=ROOT_VENVS if prefix else None) as tmp:
            out = os.path.join(tmp, "result.json")
            in_tmp = ["bash", "-c", 'cd "$1" && shift && exec "$@"', "-", tmp] if prefix else []
            cmd = [*prefix, *in_tmp, venv_python(venv), os.path.abspath(__file__), "--json", out, "--floor", floor,
                   "--rounds", str(args.rounds), "--runs", str(args.runs), "--target-ms", str(args.target_ms)]
            sh(*cmd, *(["--smoke"] if args.smoke else []), cwd=tmp, stdout=subprocess.DEVNULL)  # merged below
            with open(out) as f:
                results.append(json.load(f))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--all", action="store_true", help="run in one venv per pyenv interpreter >= 3.10")
    ap.add_argument("--smoke", action="store_true", help="one short round, for CI")
    ap.add_argument("--rounds", type=int, default=31, help="timings per row and side (default 31)")
    ap.add_argument("--target-ms", type=float, default=5, help="length of one timing (default 5 ms)")
    ap.add_argument("--runs", type=int, default=21, help="fresh interpreters per subprocess row (default 21)")
    ap.add_argument("--json", help="also write the results to this file")
    ap.add_argument("--floor", help="the built floor module (default: build it from bench/floor.c)")
    ap.add_argument("--pyenv", default=os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv")),
                    help="pyenv root for --all")
    ap.add_argument("--venvs", default=os.environ.get("OSTREL_BENCH_VENVS", os.path.join(HERE, ".venvs")),
                    help="where --all keeps its venvs (default bench/.venvs, or $OSTREL_BENCH_VENVS)")
    ap.add_argument("--rebuild", action="store_true", help="with --all: build a new wheel into dist/ first")
    ap.add_argument("--wheel", help="with --all: install this wheel instead of the one in dist/")
    ap.add_argument("--no-sid", action="store_true",
                    help=f"with --all: leave out Debian's {' and '.join(ROOT_MINORS)} (which need root for the chroot)")
    args = ap.parse_args()

    results = run_all(args) if args.all else [run_here(args)]
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results[0] if not args.all else results, f, indent=1)
    smoke_report(results) if args.smoke else report(results)


if __name__ == "__main__":
    main()
