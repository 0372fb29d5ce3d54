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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", help="folder for the generated files (kept)")
    parser.add_argument("--characteristics", type=int, default=100_000)
    parser.add_argument("--measurements", type=int, default=50_000)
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
        for label, r in rows:
            print(f"{label:12s} {r['total']:6.2f} s ({r['total_cpu']:.2f} s CPU)  "
                  f"{size / 1e6 / r['open_cpu']:5.1f} MB/s of description (CPU)  "
                  f"peak RSS {r['peak_mib']:6.0f} MiB (+{r['growth_mib']:.0f} MiB for the load)  "
                  f"{r['objects']:,} objects")
    print(f"{sys.implementation.name} {sys.version.split()[0]}, load average "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")


if __name__ == "__main__":
    main()
