"""Instructions per call of each benchmark row, counted by valgrind's callgrind:
the same rows and fakes as bench.py, but a count that a busy machine does not
disturb. Each figure is (count after N calls - count after 0 calls) / N.

    python bench/instructions.py [-j JOBS] [--calls N] [ROW ...]

Runs in the current interpreter (ostrel installed); needs valgrind.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import bench

ROWS = {label: (stmt, baseline) for label, stmt, baseline, _ in bench.CALL_ROWS}


def child(impl, stmt, calls):
    modules = bench.load()
    t = bench.timer(stmt, bench.namespace(modules[impl]))
    t.timeit(200)  # specialisation and caches settle before the counted calls
    t.timeit(calls)


def count(impl, stmt, calls, tmp):
    fd, out = tempfile.mkstemp(dir=tmp)
    os.close(fd)
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
                    os.path.abspath(__file__), "--child", impl, stmt, str(calls)],
                   check=True, capture_output=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    with open(out) as f:
        return int(re.search(r"^totals: (\d+)", f.read(), re.M).group(1))


def per_call(impl, stmt, calls, tmp):
    return (count(impl, stmt, calls, tmp) - count(impl, stmt, 0, tmp)) / calls


def main():
    if sys.argv[1:2] == ["--child"]:
        return child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("rows", nargs="*", help="row labels (default: all)")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--calls", type=int, default=20000)
    args = ap.parse_args()
    rows = args.rows or list(ROWS)
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {}
        for label in rows:
            for impl in bench.IMPLS:
                for stmt in ROWS[label]:  # the row, and the loop (and for close, the reset) it subtracts
                    if (impl, stmt) not in jobs:
                        jobs[impl, stmt] = pool.submit(per_call, impl, stmt, args.calls, tmp)
        ir = {key: job.result() for key, job in jobs.items()}
    python = ".".join(map(str, sys.version_info[:3]))
    print(f"| row | {python} ostrel Ir | plain Ir | ratio |\n|---|---|---|---|")
    for label in rows:
        stmt, baseline = ROWS[label]
        o, p = (ir[impl, stmt] - ir[impl, baseline] for impl in bench.IMPLS)
        print(f"| {label} | {o:,.0f} | {p:,.0f} | {o / p:.2f} |")


if __name__ == "__main__":
    main()
