"""Instructions per call of each benchmark row, counted by valgrind's callgrind:
the same rows and fakes as bench.py, but a count that a busy machine does not
disturb. Each figure is (count after N calls - count after 0 calls) / N, with
the hash seed fixed, so that a figure repeats from run to run. A child runs
uninstrumented until just before its counted calls (callgrind_toggle.c, built
beside the floor module), which only makes the count quicker.

    python bench/instructions.py [-j JOBS] [--calls N] [--floor PATH] [--package c|python|both] [ROW ...]

Runs in the current interpreter (ostrel installed); needs valgrind. Each
method row's floor and fuller floor (bench/floor.c, see bench.py) are counted
beside the classes; with --package python (or both) the rows are driven by
the Python-level stand-ins of bench.py's second table.
"""

import argparse
import concurrent.futures
import ctypes
import os
import re
import subprocess
import sys
import tempfile

import bench

ROWS = [label for label, _, _, _ in bench.CALL_ROWS]


def toggle_library():
    """callgrind_toggle.c, built beside the floor module."""
    out = os.path.join(bench.FLOOR_BUILD, "callgrind_toggle.so")
    source = os.path.join(bench.HERE, "callgrind_toggle.c")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(source):
        os.makedirs(bench.FLOOR_BUILD, exist_ok=True)
        bench.sh(os.environ.get("CC", "cc"), "-O2", "-shared", "-fPIC", source, "-o", out + ".tmp")
        os.replace(out + ".tmp", out)
    return out


def child(impl, stmt, calls, floor, package, toggle):
    modules = bench.load(floor)
    bench.use_package(modules, package)
    t = bench.timer(stmt, bench.namespace(modules[impl]))
    t.timeit(200)  # specialisation and caches settle before the counted calls
    start = ctypes.CDLL(toggle).start_instrumentation
    start()
    t.timeit(calls)


def count(impl, stmt, calls, tmp, floor, package, toggle):
    fd, out = tempfile.mkstemp(dir=tmp)
    os.close(fd)
    subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no", f"--callgrind-out-file={out}", sys.executable,
                    os.path.abspath(__file__), "--child", impl, stmt, str(calls), floor, package, toggle],
                   # one hash seed: string hashes place dict entries, so a random
                   # seed moves counts by a hundred or more between runs
                   check=True, capture_output=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONHASHSEED="0"))
    with open(out) as f:
        return int(re.search(r"^totals: (\d+)", f.read(), re.M).group(1))


def per_call(impl, stmt, calls, tmp, floor, package, toggle):
    return (count(impl, stmt, calls, tmp, floor, package, toggle)
            - count(impl, stmt, 0, tmp, floor, package, toggle)) / calls


def main():
    if sys.argv[1:2] == ["--child"]:
        return child(*sys.argv[2:4], int(sys.argv[4]), *sys.argv[5:8])
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("rows", nargs="*", help="row labels (default: all)")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--calls", type=int, default=20000)
    ap.add_argument("--floor", help="the built floor module (default: build it from bench/floor.c)")
    ap.add_argument("--package", choices=("c", "python", "both"), default="both",
                    help="the C-level fake, the Python-level stand-ins, or one table each (default)")
    args = ap.parse_args()
    rows = args.rows or ROWS
    unknown = [label for label in rows if label not in ROWS]
    if unknown:
        raise SystemExit(f"no such row: {', '.join(unknown)} (rows: {', '.join(ROWS)})")
    floor = args.floor or bench.build_floor()
    toggle = toggle_library()
    packages = ("c", "python") if args.package == "both" else (args.package,)
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {}
        for package in packages:
            labels = rows if package == "c" else [label for label in rows if label in bench.PYTHON_ROWS]
            wanted = [s for label in labels for s in bench.statements(label)] + [("floor", *bench.DISPATCH)]
            for impl, *stmts in wanted:
                for stmt in stmts:  # the row, and the loop (and for close, the reset) it subtracts
                    if (package, impl, stmt) not in jobs:
                        jobs[package, impl, stmt] = pool.submit(per_call, impl, stmt, args.calls, tmp, floor, package, toggle)
        ir = {key: job.result() for key, job in jobs.items()}
    python = ".".join(map(str, sys.version_info[:3]))
    for package in packages:
        labels = rows if package == "c" else [label for label in rows if label in bench.PYTHON_ROWS]
        if package == "python":
            print("\nWith the Python-level package (bench/python_fake.py):")
        print(f"| row | {python} ostrel Ir | plain Ir | ostrel/plain | floor Ir | ostrel/floor | full floor Ir | "
              f"ostrel/full |\n|---|---|---|---|---|---|---|---|")
        for label in labels:
            n = {impl: ir[package, impl, stmt] - ir[package, impl, baseline]
                 for impl, stmt, baseline in bench.statements(label)}
            cells = [f"{n['ostrel']:,.0f}", f"{n['plain']:,.0f}", f"{n['ostrel'] / n['plain']:.2f}"]
            for side in ("floor", "full"):
                cells += [f"{n[side]:,.0f}", f"{n['ostrel'] / n[side]:.2f}"] if side in n else ["", ""]
            print(f"| {label} | " + " | ".join(cells) + " |")
    stmt, baseline = bench.DISPATCH
    print(f"\nfloor's dispatch alone, an empty C method `{stmt}`: "
          f"{ir[packages[0], 'floor', stmt] - ir[packages[0], 'floor', baseline]:,.0f} Ir")


if __name__ == "__main__":
    main()
