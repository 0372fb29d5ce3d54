#!/usr/bin/env python3
"""Runs ostrel's built-in sequence: the installed module loaded as the main program.

An extension module cannot be run with ``python -m``: its loader looks for an
init function named after the module, and "__main__" has none. So the module
is created from its own spec, renamed "__main__", and then executed, which runs
its run-as-script block: open E:\\Ostrel\\OstrelProject, record into test.mf4,
close the tool.

With the simulated tool, drive E: is examples/drives/E unless OSTREL_SIM_DRIVES
says otherwise; afterwards the recording's channels are summarised.
"""

import importlib.util
import os
import sys


def run_as_main():
    spec = importlib.util.find_spec("ostrel")
    if spec is None:
        sys.exit("ostrel is not installed (pip install ./sim .)")
    module = importlib.util.module_from_spec(spec)
    module.__name__ = "__main__"
    spec.loader.exec_module(module)
    return module


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    os.environ.setdefault("OSTREL_SIM_DRIVES", os.path.join(here, "drives"))
    module = run_as_main()
    instance = module.ostrel
    recording = module.os.path.join(instance.log_dir, instance.log_name)
    package = module.pyostrel
    if not getattr(package, "SIMULATED", False):
        print(f"built-in sequence done; the tool recorded into {recording}")
        return
    path = package.sim.map_path(recording)
    print(f"built-in sequence done; {recording} was written to {path}")
    print(package.sim.summarize(path))


if __name__ == "__main__":
    main()
