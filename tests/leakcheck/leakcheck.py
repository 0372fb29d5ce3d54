"""Leak check of the ten methods: references on a debug interpreter, memory
blocks on a release one.

Runs every method on its success paths, on each binding error, with the
package raising at each call the method makes (directly or through the methods
it calls), with misbehaving package objects and with missing globals, and
checks over repeated runs that the interpreter's total reference count
(default; needs a debug build) or its count of allocated memory blocks
(--blocks; any build) does not grow. Exits 1 on growth, 2 when a case does not
take the path it names (so a check that no longer exercises its path cannot
pass quietly).

A release build has no reference total, and its block count also moves with
free lists, caches and interning, so a path counts as leaking in --blocks mode
only when every round of N runs adds at least N/2 blocks: a leaked object
costs at least one block per run, caches settle after the warm-up.

    python3.X-dbg leakcheck.py MODULE_DIR [--batch N] [--batches N] [--only SUBSTRING]
    python3.X leakcheck.py MODULE_DIR --blocks [...]
"""

import argparse
import array
import gc
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)

# ---- cases --------------------------------------------------------------


class Case:
    def __init__(self, method, path, run, expect=None):
        self.method = method
        self.path = path
        self.run = run  # run(tool) -> None; raises what `expect` names
        self.expect = expect


def build_cases(ostrel, rs):
    O = ostrel.Ostrel
    cases = []
    # the methods of fixed arity and their parameters, from the plain class
    signatures = {m: rs.reference.signature(m) for m in rs.reference.FUNCTIONS}
    fixed = {m: params for m, (form, params, _, _) in signatures.items() if form == "fixed"}

    def opened(tool, state=2, closed=False):
        tool.state = state
        o = O("p", "c")
        if closed:
            o.close()
        tool.calls.clear()
        return o

    def add(method, path, run, expect=None):
        cases.append(Case(method, path, run, expect))

    def on_instance(method, path, call, expect=None, **kw):
        add(method, path, lambda t: call(opened(t, **kw)), expect)

    # Success paths and each call of them raising.
    for s in rs.SCENARIOS:
        method = s.id.split("-")[0].replace("constructor", "__init__")

        def run(tool, s=s, k=None):
            o = rs.prepare(tool, s, ostrel)
            del tool.faults[:]
            if k is not None:
                tool.fail_at(k, rs.Boom(k))
            s.call(o)

        add(method, "ok:" + s.id, run)
        for k, (name, _) in enumerate(s.journey):
            add(method, f"raise:{s.id}:{name}@{k}", lambda t, s=s, k=k: run(t, s, k), rs.Boom)

    on_instance("close", "ok:closed", lambda o: o.close(), closed=True)
    on_instance("set_log_dir", "ok", lambda o: o.set_log_dir("D:"))
    on_instance("set_log_name", "ok:non-str", lambda o: o.set_log_name(["a"]), state=0)
    on_instance("get_sig", "ok:array", lambda o: o.get_sig("map"))
    on_instance("get_sig", "ok:extra", lambda o: o.get_sig("gain", 1, 2, z=3))
    on_instance("get_sig", "ok:huge-tail", lambda o: o.get_sig("gain", *range(5000)))
    on_instance("set_sig", "ok:keywords", lambda o: o.set_sig(sig="gain", val=" 1_000 "))
    on_instance("set_sig", "error:float", lambda o: o.set_sig("gain", "abc"), ValueError)
    on_instance("set_sig", "error:tuple", lambda o: o.set_sig("gain", (1,)), TypeError)
    on_instance("set_log_name", "error:contains", lambda o: o.set_log_name(3), TypeError)
    on_instance("set_log_name", "error:join", lambda o: (o.set_log_dir(None), o.set_log_name("x")), TypeError)
    on_instance("get_sig", "error:unknown", lambda o: o.get_sig("nope"), KeyError)
    add("__init__", "ok:keywords", lambda t: O(path="p", ocf="c", show=False))
    add("__init__", "ok:extra", lambda t: O("p", "c", True, 1, 2, shw=False))
    add("__init__", "ok:class-self-keyword", lambda t: O.__init__(self=opened(t), path="p", ocf="c"))

    # Binding: every error of both rule sets, and the accepted forms.
    for m, params in fixed.items():
        n = len(params)
        fill = ["x"] * (n - 1)
        on_instance(m, "bind:too-many", lambda o, m=m, n=n: getattr(o, m)(*(["x"] * n)), TypeError)
        add(m, "bind:none-given", lambda t, m=m: getattr(O, m)(), TypeError)
        on_instance(m, "bind:unexpected", lambda o, m=m, f=fill: getattr(o, m)(*f, bogus=1), TypeError)
        on_instance(m, "bind:unexpected-subclass-key", lambda o, m=m, f=fill: getattr(O, m)(o, *f, **{rs.S("b"): 1}),
                    TypeError)
        on_instance(m, "bind:multiple", lambda o, m=m, f=fill: getattr(o, m)(*f, self=o), TypeError)
        on_instance(m, "bind:non-str-key", lambda o, m=m, f=fill: rs.c_call(getattr(O, m), (o, *f), {1: 2}),
                    TypeError)
        on_instance(m, "bind:non-str-key-too-many", lambda o, m=m: rs.c_call(getattr(O, m), (o,) * (n + 1), {1: 2}),
                    TypeError)
        if n == 2:
            add(m, "bind:missing-with-keyword", lambda t, m=m: getattr(O, m)(self=opened(t)), TypeError)
            on_instance(m, "bind:keyword", lambda o, m=m, p=params[1]: getattr(O, m)(self=o, **{p: "x.mf4"}))
        on_instance(m, "bind:subclass-key", lambda o, m=m, p=params: getattr(O, m)(
            **{rs.S(name): (o if name == "self" else "x.mf4") for name in p}))

    tails = {"__init__": ["p", "c"], "set_log": ["f"], "get_sig": ["gain"], "set_sig": ["gain", 1]}
    for m, values in tails.items():
        on_instance(m, "bind:too-few", lambda o, m=m: getattr(o, m)(), TypeError)
        on_instance(m, "bind:too-few-with-keyword", lambda o, m=m: getattr(o, m)(bogus=1), TypeError)
        on_instance(m, "bind:multiple", lambda o, m=m, v=values: getattr(o, m)(*v, self=o), TypeError)
        on_instance(m, "bind:non-str-key", lambda o, m=m, v=values: rs.c_call(getattr(O, m), (o, *v), {1: 2}),
                    TypeError)
        on_instance(m, "bind:dropped-keywords", lambda o, m=m, v=values: getattr(o, m)(*v, 7, 8, bogus=1, **{rs.S("z"): 2}))
        on_instance(m, "bind:class-positional", lambda o, m=m, v=values: getattr(O, m)(o, *v))
    on_instance("set_sig", "bind:missing-before-keyword", lambda o: o.set_sig(val=1), TypeError)
    add("__init__", "bind:construct-too-few", lambda t: O("p"), TypeError)
    add("__init__", "bind:construct-multiple", lambda t: O("p", "c", path="p"), TypeError)
    add("__init__", "bind:construct-non-str-key", lambda t: rs.c_call(O, ("p", "c"), {1: 2}), TypeError)

    # Misbehaving objects of the package.
    for m, args in [("close", ()), ("start_mse", ()), ("stop_mse", ()), ("set_log", ("f",)), ("get_sig", ("gain",)),
                    ("set_sig", ("gain", 1))]:
        def run_state(tool, m=m, args=args):
            o = opened(tool)
            tool.state = rs.RaisingEq()
            getattr(o, m)(*args)

        def run_truth(tool, m=m, args=args):
            o = opened(tool, state=1)
            o.app = rs.RaisingBool()
            getattr(o, m)(*args)

        def run_no_recoder(tool, m=m, args=args):
            o = opened(tool)
            del o.recoder
            getattr(o, m)(*args)

        add(m, "odd:state-eq-raises", run_state, rs.Boom)
        if m not in ("get_sig", "set_sig"):
            add(m, "odd:app-truth-raises", run_truth, rs.Boom)
        add(m, "odd:no-recoder", run_no_recoder, AttributeError)
    on_instance("get_sig", "odd:no-module", lambda o: (delattr(o, "module"), o.get_sig("gain")), AttributeError)

    # Missing globals, looked up at the moment of use.
    def without(name, method, call, closed=False):
        def run(tool):
            o = opened(tool, closed=closed)
            saved = vars(ostrel).pop(name)
            try:
                call(o)
            finally:
                vars(ostrel)[name] = saved

        add(method, "global:" + name, run, NameError)

    without("pyostrel", "init", lambda o: o.init())
    without("pyostrel", "start_mse", lambda o: o.start_mse(), closed=True)
    without("time", "stop_mse", lambda o: o.stop_mse())
    without("np", "set_sig", lambda o: o.set_sig("curve", [1.0]))
    without("os", "set_log_name", lambda o: o.set_log_name("x"))
    return cases


# ---- measuring ----------------------------------------------------------


def outcome(case, tool):
    try:
        case.run(tool)
    except BaseException as e:  # noqa: B902 (any outcome is compared below)
        return type(e)
    return None


def growth(case, tool, batch, batches, count):
    """count() after each batch of runs, minus before it."""
    # Machine integers: a list would keep each reading's int object, a block
    # and a reference of the measurement's own in the next reading.
    readings = array.array("q", [0] * (batches + 1))
    run = case.run

    def run_batch():
        for _ in range(batch):
            try:
                run(tool)
            except BaseException:  # noqa: B902
                pass
            tool.calls.clear()
            tool.apps.clear()

    run_batch()  # warm caches: interned names, type caches, traceback code cache
    for i in range(batches + 1):
        gc.collect()
        readings[i] = count()
        if i == batches:
            break
        run_batch()
    return [readings[i + 1] - readings[i] for i in range(batches)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("module_dir")
    parser.add_argument("--batch", type=int, default=50)
    parser.add_argument("--batches", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("--blocks", action="store_true", help="count allocated memory blocks, not references")
    opts = parser.parse_args()
    if opts.blocks:
        count, unit, floor = sys.getallocatedblocks, "blocks", max(1, opts.batch // 2)
    elif hasattr(sys, "gettotalrefcount"):
        count, unit, floor = sys.gettotalrefcount, "refs", 1
    else:
        sys.exit("leakcheck: needs a debug interpreter (sys.gettotalrefcount), or --blocks")

    sys.path[:0] = [os.path.join(HERE, "stub"), TESTS, opts.module_dir]
    import fake_tool
    fake_tool.install_stub_package()
    import ostrel
    import reliability_support as rs
    assert os.path.dirname(os.path.abspath(ostrel.__file__)) == os.path.abspath(opts.module_dir), ostrel.__file__

    cases = [c for c in build_cases(ostrel, rs) if opts.only in f"{c.method} {c.path}"]
    leaks, broken = [], []
    noisiest = (None, 0)  # the largest growth in a round among paths that do not leak
    largest = {}  # method -> the largest growth in a round of any of its paths
    tool = fake_tool.Tool()
    with fake_tool.installed(tool, ostrel):
        for case in cases:
            got = outcome(case, tool)
            if got is not case.expect:
                broken.append((case, got))
                continue
            deltas = growth(case, tool, opts.batch, opts.batches, count)
            largest[case.method] = max(largest.get(case.method, -sys.maxsize), *deltas)
            if min(deltas) >= floor:
                leaks.append((case, deltas))
                print(f"LEAK  {case.method:13} {case.path:55} {unit} +{deltas} per {opts.batch} calls", flush=True)
            elif max(deltas) > noisiest[1]:
                noisiest = (case, max(deltas))

    methods = sorted({c.method for c in cases})
    build = "debug" if hasattr(sys, "gettotalrefcount") else "release"
    print(f"\n{len(cases)} paths over {len(methods)} methods, {opts.batches} x {opts.batch} runs each after "
          f"{opts.batch} warm-up runs, counting {unit}, on {sys.version.split()[0]} ({build})")
    for m in methods:
        mine = [c for c in cases if c.method == m]
        kinds = {}
        for c in mine:
            kind = c.path.split(":")[0]
            kinds[kind] = kinds.get(kind, 0) + 1
        grew = f"  largest round {largest[m]:+d}" if m in largest else ""
        print(f"  {m:13} {len(mine):4} paths  " + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())) + grew)
    for case, got in broken:
        print(f"BROKEN {case.method} {case.path}: expected {case.expect}, got {got}")
    if noisiest[0]:
        case = noisiest[0]
        print(f"largest growth in a round of a path not leaking: {unit} +{noisiest[1]} ({case.method} {case.path})")
    print(f"leaking paths: {len(leaks)} (growth of at least {floor} {unit} in each of the {opts.batches} rounds); "
          f"broken cases: {len(broken)}")
    sys.exit(1 if leaks else 2 if broken else 0)


if __name__ == "__main__":
    main()
