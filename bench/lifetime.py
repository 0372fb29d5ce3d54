"""Memory over long loops of the module's lifetimes: resident set size and
memory traced by tracemalloc, before and after each of two rounds of N
iterations per workload (after a warm-up round), so growth per round shows
whether memory stays flat.

    python bench/lifetime.py [-n 10000]

Needs ostrel installed; drives it against the recording fake of tests/.
"""

import argparse
import gc
import os
import sys
import tracemalloc

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import fake_tool  # noqa: E402

fake_tool.install_stub_package()
import ostrel  # noqa: E402


def rss_kib():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    except OSError:  # not Linux: peak instead of current
        import resource
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def workloads(tool):
    O = ostrel.Ostrel

    def construct_close():
        tool.state = 2
        O("p", "c").close()

    def dropped_open():
        O("p", "c")

    opened = O("p", "c")

    def read_write():
        tool.state = 2
        opened.get_sig("gain")
        opened.get_sig("map")
        opened.set_sig("gain", 2)
        opened.set_sig("curve", [1.0, 2.0])

    def binding_errors():
        for call in (lambda: opened.close(1), lambda: opened.set_log_dir(x=1), lambda: opened.get_sig(),
                     lambda: opened.get_sig("a", sig="b")):
            try:
                call()
            except TypeError:
                pass

    def package_errors():
        tool.state = 1
        tool.fail_at(2, RuntimeError("refused"))
        try:
            opened.set_log_name("x")  # fails in stop_mse, three entries deep
        except RuntimeError:
            pass
        try:
            opened.get_sig("missing")
        except KeyError:
            pass

    def globals_replaced():
        g = vars(ostrel)
        g["time"] = type("Clock", (), {"sleep": staticmethod(lambda s: None)})
        tool.state = 1
        opened.stop_mse()
        del g["time"]
        try:
            opened.stop_mse()
        except NameError:
            pass
        g["time"] = tool.time

    return [("construct + close", construct_close), ("dropped while open", dropped_open),
            ("get_sig/set_sig x2", read_write), ("4 binding errors", binding_errors),
            ("2 package failures", package_errors), ("globals replaced", globals_replaced)]


def round_of(work, tool, n):
    for _ in range(n):
        work()
        tool.calls.clear()
        tool.apps.clear()
        del tool.faults[:]
    gc.collect()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=10_000, help="iterations per round")
    n = parser.parse_args().n
    tool = fake_tool.Tool()
    print(f"ostrel lifetime memory, Python {sys.version.split()[0]}, {n} iterations per round")
    print(f"{'workload':22} {'RSS KiB':>9} {'round 1':>9} {'round 2':>9}   "
          f"{'traced KiB':>10} {'round 1':>9} {'round 2':>9}")
    with fake_tool.installed(tool, ostrel):
        for label, work in workloads(tool):
            round_of(work, tool, n)  # warm-up: caches, free lists, arenas
            start = rss_kib()
            round_of(work, tool, n)
            middle = rss_kib()
            round_of(work, tool, n)
            end = rss_kib()

            tracemalloc.start()
            round_of(work, tool, n // 10)  # traced warm-up
            t0 = tracemalloc.get_traced_memory()[0]
            round_of(work, tool, n)
            t1 = tracemalloc.get_traced_memory()[0]
            round_of(work, tool, n)
            t2 = tracemalloc.get_traced_memory()[0]
            tracemalloc.stop()
            print(f"{label:22} {start:9d} {middle - start:+9d} {end - middle:+9d}   "
                  f"{t0 / 1024:10.1f} {(t1 - t0) / 1024:+9.1f} {(t2 - t1) / 1024:+9.1f}")
    print("RSS: resident set size at the start of round 1, then its change over each round; "
          "traced: memory held by Python allocations, likewise.")


if __name__ == "__main__":
    main()
