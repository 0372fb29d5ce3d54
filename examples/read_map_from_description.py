"""Read a map of an ECU served from its A2L description, then record two measurements.

The project E:\\Ostrel\\EngineProject holds the description (engine.a2l), the
calibration image (engine.hex) and the configuration file that names both
(engine.ocf).  With the simulated tool (``pip install ./sim``) drive E is
``examples/drives/E`` unless OSTREL_SIM_DRIVES says otherwise; ``--fast`` runs
on the simulator's virtual clock, so the script does not wait.

    python examples/read_map_from_description.py [--fast]
"""

import argparse
import os

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("OSTREL_SIM_DRIVES", os.path.join(HERE, "drives"))

import ostrel  # noqa: E402
from asammdf import MDF  # noqa: E402

PROJECT = "E:\\Ostrel\\EngineProject"
OCF = PROJECT + "\\engine.ocf"
LOG_NAME = "engine_run.mf4"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fast", action="store_true",
                        help="simulated tool only: use its virtual clock instead of waiting")
    args = parser.parse_args()
    if args.fast:
        from pyostrel import sim
        clock = sim.VirtualClock()
        sim.use_clock(clock)
        ostrel.time = clock

    tool = ostrel.Ostrel(PROJECT, OCF)
    try:
        # One row per engine speed point, one column per load point.
        advance = tool.get_sig("IgnitionAdvance")
        print("IgnitionAdvance [deg CA], rows: speed points, columns: load points")
        for row in advance:
            print("  " + "  ".join(f"{v:5.1f}" for v in row))
        tool.set_log_name(LOG_NAME)  # stops nothing yet: no measurement runs
        tool.start_mse()
        tool.set_sig("IdleSpeedTarget", 950)
        tool.stop_mse()  # 3 s of post-trigger capture, then the file is written
    finally:
        tool.close()

    path = os.path.join("E:", LOG_NAME)
    try:
        from pyostrel.sim import map_path
        path = map_path(path)
    except ImportError:
        pass
    with MDF(path) as mdf:
        for name in ("EngineSpeed", "ThrottlePosition"):
            signal = mdf.get(name)
            print(f"{name}: {len(signal.samples)} samples [{signal.unit}], "
                  f"{signal.samples.min():.2f} .. {signal.samples.max():.2f}")
    print(path)


if __name__ == "__main__":
    main()
