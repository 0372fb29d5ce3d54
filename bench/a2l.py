"""Opening a project served from a large A2L description: parse time, MB/s, peak memory.

Generates a description of 100,000 characteristics (six in ten values, two
curves, one map, one block) and 50,000 measurements, with its Intel HEX image
(sim/tests/synth_a2l.py), then opens it three ways, each in a fresh
interpreter so that the memory figure is the load's own:

* ``description``: the description alone (no image: default values);
* ``with image``:  description and image, as ``load_ocf_file`` does;
* ``decode all``:  as before, then every initial value decoded (what reading
  every object once costs on top).

Wall and CPU time are printed (CPU time, of the one thread, is the steadier
figure on a shared machine); MB/s is the description's size over the CPU
time of opening it; memory is the peak resident size of the fresh
interpreter and its growth over the load.

With ``--readers``, the A2L readers on the package index read the same
description, each in a fresh interpreter of its own virtual environment
(made on first use under build/a2l-readers/, by pip), and a table gives
their time, memory and whether each accepts the file (it loads without error
and finds every object).  ``a2ltool --check`` (when among them) reports how
consistent the generated description is.

Run: ``python bench/a2l.py`` (ostrel-sim installed); ``--keep DIR`` leaves the
generated files there.  Figures are printed, never checked: a benchmark, not a test.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = r"""
import gc, json, resource, sys, time
import numpy, asammdf, bincopy  # imported before the baseline: not the load's cost
from pyostrel import config
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start, cpu = time.perf_counter(), time.process_time()
cfg = config.load(sys.argv[1])
opened, opened_cpu = time.perf_counter() - start, time.process_time() - cpu
if sys.argv[2] == "decode":
    for spec in cfg.calibrations.values():
        spec.initial
total, total_cpu = time.perf_counter() - start, time.process_time() - cpu
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"open": opened, "total": total, "open_cpu": opened_cpu, "total_cpu": total_cpu, "peak_mib": after / 1024,
                  "growth_mib": (after - before) / 1024, "objects": len(cfg.calibrations)}))
"""


def run(ocf, mode):
    out = subprocess.run([sys.executable, "-c", CHILD, ocf, mode], capture_output=True,
                         text=True, check=True)
    return json.loads(out.stdout)


# The readers compared: package, code that loads sys.argv[1] and sets
# ``found`` to (characteristics, measurements) as far as the reader shows them.
READERS = {
    "py-a2lfile": "import a2lfile\n"
                  "found = (None, len(a2lfile.load(path).modules[0].measurements))",
    "xba2l": "from xba2l.a2l.a2l_reader import parse_a2l\n"
             "from xba2l.etc.options import OptionsUtil\n"
             "error, _, module = parse_a2l(path, OptionsUtil(ignore_measurements=False), None)\n"
             "assert error is None, error\n"
             "found = (len(module.characteristics), len(module.measurements))",
    "pya2l": "from pya2l.parser import A2lParser\n"
             "with A2lParser() as parser:\n"
             "    module = parser.tree_from_a2l(open(path, 'rb').read()).PROJECT.MODULE[0]\n"
             "    found = (len(module.CHARACTERISTIC), len(module.MEASUREMENT))",
    "pya2ldb": "from pya2l import import_a2l, model\n"
               "db = import_a2l(path, progress_bar=False, loglevel='ERROR', force_overwrite=True)\n"
               "found = (db.query(model.Characteristic).count(), db.query(model.Measurement).count())",
    "a2lmodel": "from a2lmodel import A2LParser\n"
                "model = A2LParser().parse_file(path)\n"
                "found = (len(model.characteristics), len(model.measurements))",
    "pya2lparser": "from a2lparser.a2l_parser import A2LParser\n"
                   "model = A2LParser().parse_file(path)\n"
                   "found = (len(model.characteristics), len(model.measurements))",
}
READER_CHILD = r"""
import json, resource, sys, time
path = sys.argv[1]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start, cpu = time.perf_counter(), time.process_time()
exec(sys.argv[2])
wall, cpu = time.perf_counter() - start, time.process_time() - cpu
growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
print(json.dumps({"wall": wall, "cpu": cpu, "growth_mib": growth, "found": found}))
"""
# a2ltool is a program: its whole run is timed, and its peak memory is its own.
TOOL_CHILD = r"""
import json, resource, subprocess, sys, time
start = time.perf_counter()
out = subprocess.run(sys.argv[1:], capture_output=True, text=True)
wall = time.perf_counter() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(json.dumps({"wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
                  "growth_mib": usage.ru_maxrss / 1024, "rc": out.returncode,
                  "output": (out.stdout + out.stderr)[-2000:]}))
"""


def reader_python(package, root):
    """The interpreter of a virtual environment holding ``package`` (made once); None if pip fails."""
    venv = os.path.join(root, package)
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(os.path.join(venv, "installed")):
        subprocess.run([sys.executable, "-m", "venv", "--clear", venv], check=True)
        pip = subprocess.run([python, "-m", "pip", "install", "-q", package],
                             capture_output=True, text=True)
        if pip.returncode:
            print(f"  {package}: pip cannot install it here ({pip.stderr.strip().splitlines()[-1:]})")
            return None
        open(os.path.join(venv, "installed"), "w").close()
    return python


def compare_readers(a2l, folder, characteristics, measurements, sim_figures, chosen):
    root = os.path.join(HERE, "..", "build", "a2l-readers")
    rows = [("ostrel-sim (" + name + ")", r["open"], r["open_cpu"], r["growth_mib"], "y")
            for name, r in sim_figures]
    expected = (characteristics, measurements + 2)  # and the two axis inputs
    for package, code in READERS.items():
        if package not in chosen:
            continue
        python = reader_python(package, root)
        if python is None:
            rows.append((package, None, None, None, "cannot be installed"))
            continue
        out = subprocess.run([python, "-c", READER_CHILD, a2l, code], capture_output=True,
                             text=True, cwd=folder)
        if out.returncode:
            rows.append((package, None, None, None, "n: " + out.stderr.strip().splitlines()[-1][:60]))
            continue
        r = json.loads(out.stdout.strip().splitlines()[-1])
        found = tuple(r["found"])
        missing = [f"{got:,} of {want:,} {what}" for got, want, what in
                   zip(found, expected, ("characteristics", "measurements"))
                   if got is not None and got != want]
        rows.append((package, r["wall"], r["cpu"], r["growth_mib"],
                     "n: finds " + ", ".join(missing) if missing else "y"))
    python = reader_python("a2ltool", root) if "a2ltool" in chosen else None
    if python is not None:
        tool = os.path.join(os.path.dirname(python), "a2ltool")
        for label, flags in (("a2ltool (load)", []), ("a2ltool --check", ["--check"])):
            out = subprocess.run([python, "-c", TOOL_CHILD, tool, a2l, *flags],
                                 capture_output=True, text=True, check=True)
            r = json.loads(out.stdout)
            verdict = "y" if r["rc"] == 0 else "n: " + r["output"].strip().splitlines()[-1][:60]
            rows.append((label + " (whole run)", r["wall"], r["cpu"], r["growth_mib"], verdict))
            if flags:
                print(f"a2ltool --check on the generated description: "
                      f"{r['output'].strip().splitlines()[-1]}")
    print(f"{'reader':34s} {'time':>7s} {'CPU':>7s} {'memory':>9s}  accepts the file")
    for name, wall, cpu, growth, verdict in rows:
        figures = (f"{wall:6.2f}s {cpu:6.2f}s {growth:6.0f} MiB" if wall is not None
                   else f"{'-':>7s} {'-':>7s} {'-':>9s}")
        print(f"{name:34s} {figures}  {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", help="folder for the generated files (kept)")
    parser.add_argument("--characteristics", type=int, default=100_000)
    parser.add_argument("--measurements", type=int, default=50_000)
    parser.add_argument("--readers", nargs="?", const=",".join([*READERS, "a2ltool"]),
                        help="also time the A2L readers on the package index on the same file "
                             "(all, or those named, comma-separated)")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(HERE, "..", "sim", "tests"))
    import synth_a2l

    folder = args.keep or tempfile.mkdtemp(prefix="ostrel-a2l-bench-")
    os.makedirs(folder, exist_ok=True)
    start = time.perf_counter()
    a2l, image = synth_a2l.write(folder, args.characteristics, args.measurements)
    made = time.perf_counter() - start
    size = os.path.getsize(a2l)
    print(f"generated {args.characteristics:,} characteristics + {args.measurements:,} measurements: "
          f"{size / 1e6:.1f} MB description, {os.path.getsize(image) / 1e6:.1f} MB image "
          f"({made:.1f} s) in {folder}")
    figures = []
    for name, with_image in (("description", False), ("with image", True)):
        module = {"name": "Synth", "a2l": "synth.a2l", "signals": {"Meas_000001_Signal": {}}}
        if with_image:
            module["image"] = "synth.hex"
        ocf = os.path.join(folder, f"{name.replace(' ', '_')}.ocf")
        with open(ocf, "w") as fh:
            json.dump({"module": module}, fh)
        rows = [(name, run(ocf, "open"))]
        if with_image:
            rows.append(("decode all", run(ocf, "decode")))
        figures += rows
        for label, r in rows:
            print(f"{label:12s} {r['total']:6.2f} s ({r['total_cpu']:.2f} s CPU)  "
                  f"{size / 1e6 / r['open_cpu']:5.1f} MB/s of description (CPU)  "
                  f"peak RSS {r['peak_mib']:6.0f} MiB (+{r['growth_mib']:.0f} MiB for the load)  "
                  f"{r['objects']:,} objects")
    if args.readers:
        compare_readers(a2l, folder, args.characteristics, args.measurements, figures[:2],
                        args.readers.split(","))
    print(f"{sys.implementation.name} {sys.version.split()[0]}, load average "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")


if __name__ == "__main__":
    main()
