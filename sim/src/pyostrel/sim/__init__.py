"""Helpers that exist only in the simulated tool: clocks, paths, reading recordings.

Typical test set-up without waiting::

    from pyostrel import sim
    clock = sim.VirtualClock()
    sim.use_clock(clock)     # applications created from now on use it
    ostrel.time = clock      # the module's time.sleep(3) advances it

Faults on demand (see ``pyostrel.faults``)::

    fault = sim.faults.arm("recorder.start", after=1)   # the second start fails
    sim.faults.arm("device_offline", at=12.0)            # the module drops out at 12 s
    sim.faults.disarm()                                  # all of them
"""

from ..clock import Clock, RealClock, VirtualClock, get_clock, use_clock
from ..drives import drives_root, map_path
from ..faults import Fault, Faults
from ..faults import registry as faults
from ..mdf import read, summarize

__all__ = ["Clock", "RealClock", "VirtualClock", "get_clock", "use_clock",
           "drives_root", "map_path", "read", "summarize", "faults", "Fault", "Faults"]
