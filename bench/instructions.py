"""Instructions per call of each benchmark row, counted by valgrind's callgrind:
the same rows and fakes as bench.py, but a count that a busy machine does not
disturb. Each figure is (count after N calls - count after 0 calls) / N, with
the hash seed fixed, so that a figure repeats from run to run.

    python bench/instructions.py [-j JOBS] [--calls N] [--floor PATH] [ROW ...]

Runs in the current interpreter (ostrel installed); needs valgrind. Each
method row's floor (bench/floor.c, see bench.py) is counted beside the classes.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import bench

ROWS = [label for label, _, _, _ in bench.CALL_ROWS]


def child(impl, stmt, calls, floor):
    modules = bench.load(floor)
    t = bench.timer(stmt, bench.namespace(modules[impl]))
    t.timeit(200)  # specialisation and caches settle before the counted calls
    t.timeit(calls)


def count(impl, stmt, calls, tmp, floor):
    fd, out = tempfile.mkstemp(dir=tmp)
    os.close(fd)
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
                    os.path.abspath(__file__), "--child", impl, stmt, str(calls), floor],
                   # one hash seed: string hashes place dict entries, so a random
                   # seed moves counts by a hundred or more between runs
                   check=True, capture_output=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONHASHSEED="0"))
    with open(out) as f:
        return int(re.search(r"^totals: (\d+)", f.read(), re.M).group(1))


def per_call(impl, stmt, calls, tmp, floor):
    return (count(impl, stmt, calls, tmp, floor) - count(impl, stmt, 0, tmp, floor)) / calls


def main():
    if sys.argv[1:2] == ["--child"]:
        return child(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("rows", nargs="*", help="row labels (default: all)")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--calls", type=int, default=20000)
    ap.add_argument("--floor", help="the built floor module (default: build it from bench/floor.c)")
    args = ap.parse_args()
    rows = args.rows or ROWS
    unknown = [label for label in rows if label not in ROWS]
    if unknown:
        raise SystemExit(f"no such row: {', '.join(unknown)} (rows: {', '.join(ROWS)})")
    floor = args.floor or bench.build_floor()
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {}
        wanted = [s for label in rows for s in bench.statements(label)] + [("floor", *bench.DISPATCH)]
        for impl, *stmts in wanted:
            for stmt in stmts:  # the row, and the loop (and for close, the reset) it subtracts
                if (impl, stmt) not in jobs:
                    jobs[impl, stmt] = pool.submit(per_call, impl, stmt, args.calls, tmp, floor)
        ir = {key: job.result() for key, job in jobs.items()}
    python = ".".join(map(str, sys.version_info[:3]))
    print(f"| row | {python} ostrel Ir | plain Ir | ostrel/plain | floor Ir | ostrel/floor |\n|---|---|---|---|---|---|")
    for label in rows:
        n = {impl: ir[impl, stmt] - ir[impl, baseline] for impl, stmt, baseline in bench.statements(label)}
        floor_cells = f"{n['floor']:,.0f} | {n['ostrel'] / n['floor']:.2f}" if "floor" in n else " | "
        print(f"| {label} | {n['ostrel']:,.0f} | {n['plain']:,.0f} | {n['ostrel'] / n['plain']:.2f} | {floor_cells} |")
    stmt, baseline = bench.DISPATCH
    print(f"\nfloor's dispatch alone, an empty C method `{stmt}`: {ir['floor', stmt] - ir['floor', baseline]:,.0f} Ir")


if __name__ == "__main__":
    main()
