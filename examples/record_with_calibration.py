"""Record a measurement while changing calibration values, then summarise it.

Runs against the tool's example project at E:\\Ostrel\\OstrelProject.  With
the simulated tool (``pip install ./sim``) drive E is ``examples/drives/E``
unless OSTREL_SIM_DRIVES says otherwise; ``--fast`` runs on the simulator's
virtual clock, so the script does not wait.

    python examples/record_with_calibration.py [--fast]
"""

import argparse
import os
import time

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("OSTREL_SIM_DRIVES", os.path.join(HERE, "drives"))

import numpy as np  # noqa: E402
import ostrel  # noqa: E402
from asammdf import MDF  # noqa: E402

PROJECT = "E:\\Ostrel\\OstrelProject"
OCF = PROJECT + "\\config.ocf"
LOG_NAME = "calibration_step.mf4"


def host_path(path):
    """Where the tool put ``path`` (only the simulator maps drive letters)."""
    try:
        from pyostrel.sim import map_path
    except ImportError:
        return path
    return map_path(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fast", action="store_true",
                        help="simulated tool only: use its virtual clock instead of waiting")
    args = parser.parse_args()
    clock = time
    if args.fast:
        from pyostrel import sim
        clock = sim.VirtualClock()
        sim.use_clock(clock)
        ostrel.time = clock  # the module's own 3 s wait at stop

    tool = ostrel.Ostrel(PROJECT, OCF)
    tool.set_log_name(LOG_NAME)
    # Reading a value starts the measurement when none is running.
    print(f"IdleSpeedTarget before: {tool.get_sig('IdleSpeedTarget'):g} rpm")
    clock.sleep(2)
    tool.set_sig("IdleSpeedTarget", 1100)
    tool.set_sig("PedalToThrottle", [0, 12, 30, 55, 80, 100])
    print(f"IdleSpeedTarget after:  {tool.get_sig('IdleSpeedTarget'):g} rpm")
    print(f"PedalToThrottle now:    {tool.get_sig('PedalToThrottle')}")
    clock.sleep(2)
    tool.close()  # stops the measurement, which writes the file

    path = host_path(os.path.join(tool.log_dir, tool.log_name))
    print(f"\n{path}")
    with MDF(path) as mdf:
        for sig in mdf.iter_channels():
            print(f"  {sig.name:<17} {len(sig.samples):>4} samples  "
                  f"{sig.samples.min():9.2f} .. {sig.samples.max():9.2f} {sig.unit}")
        speed = mdf.get("EngineSpeed")
    step = speed.timestamps >= 2.0
    print(f"  mean EngineSpeed before the write {np.mean(speed.samples[~step]):7.1f} rpm, "
          f"after {np.mean(speed.samples[step]):7.1f} rpm")


if __name__ == "__main__":
    main()
