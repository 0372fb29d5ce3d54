"""Helpers that exist only in the simulated tool: clocks, paths, reading recordings.

Typical test set-up without waiting::

    from pyostrel import sim
    clock = sim.VirtualClock()
    sim.use_clock(clock)     # applications created from now on use it
    ostrel.time = clock      # the module's time.sleep(3) advances it
"""

from .clock import Clock, RealClock, VirtualClock, get_clock, use_clock
from .drives import drives_root, map_path
from .mdf import read, summarize

__all__ = ["Clock", "RealClock", "VirtualClock", "get_clock", "use_clock",
           "drives_root", "map_path", "read", "summarize"]
