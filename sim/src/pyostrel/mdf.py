"""Writing recordings as MDF4 files and reading them back.

asammdf is imported on first use: importing the tool's package should stay
quick for scripts that never record.
"""

import os
import uuid
from datetime import datetime, timezone

from . import drives


def write(host_path, channels, wall_start, comment=""):
    """Write ``channels`` [(SignalSpec, timestamps, samples), ...] to ``host_path``.

    One channel group per sample rate.  The file is written beside the target
    and moved over it, so an existing file is replaced in one step and the
    exact name is kept (asammdf would otherwise adjust the suffix).
    """
    from asammdf import MDF, Signal

    mdf = MDF(version="4.10")
    try:
        mdf.header.start_time = datetime.fromtimestamp(wall_start, timezone.utc)
        mdf.header.comment = comment
        groups = {}
        for spec, timestamps, samples in channels:
            groups.setdefault(spec.rate, []).append(
                Signal(samples, timestamps, name=spec.name, unit=spec.unit,
                       comment=spec.description))
        for rate, signals in groups.items():
            mdf.append(signals, comment=f"{rate:g} Hz raster")

        folder = os.path.dirname(host_path)
        os.makedirs(folder, exist_ok=True)
        # Not mkstemp: its private mode would stick to the finished file.
        partial = os.path.join(
            folder, f".{os.path.basename(host_path)}.{uuid.uuid4().hex[:12]}.part.mf4")
        written = partial
        try:
            written = str(mdf.save(partial, overwrite=True))
            os.replace(written, host_path)
        finally:
            for leftover in {partial, written}:
                if os.path.exists(leftover):
                    os.remove(leftover)
    finally:
        mdf.close()
    return host_path


def read(path):
    """Channels of a recording as {name: (timestamps, samples, unit)}."""
    from asammdf import MDF

    with MDF(drives.map_path(path)) as mdf:
        return {sig.name: (sig.timestamps, sig.samples, sig.unit)
                for sig in mdf.iter_channels()}


def summarize(path):
    """One line naming each channel of a recording with its sample count and unit."""
    channels = read(path)
    name = os.path.basename(drives.map_path(path))
    if not channels:
        return f"{name}: no channels"
    ends = [ts[-1] for ts, _, _ in channels.values() if len(ts)]
    starts = [ts[0] for ts, _, _ in channels.values() if len(ts)]
    span = (max(ends) - min(starts)) if ends else 0.0
    parts = [f"{channel} {len(samples)} [{unit}]" if unit else f"{channel} {len(samples)}"
             for channel, (_, samples, unit) in channels.items()]
    return (f"{name}: {len(channels)} channels, "
            f"{span:.2f} s: " + ", ".join(parts))
