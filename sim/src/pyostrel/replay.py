"""Project files named by a configuration, and the waveforms built from them.

* ``recording``: a channel of an MDF4 file replayed at device time (read with
  asammdf when the configuration loads);
* measurements of a description: a signal that names one is held to its
  limits and to the steps its data type and conversion can show.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt

from .errors import ConfigError

FloatArray = npt.NDArray[np.float64]

INTEGER_RANGES = {"UBYTE": (0, 2**8 - 1), "SBYTE": (-2**7, 2**7 - 1),
                  "UWORD": (0, 2**16 - 1), "SWORD": (-2**15, 2**15 - 1),
                  "ULONG": (0, 2**32 - 1), "SLONG": (-2**31, 2**31 - 1),
                  "A_UINT64": (0, 2**64 - 1), "A_INT64": (-2**63, 2**63 - 1)}


def project_file(project: str, written: str, base: str | None = None) -> str:
    """Host path of a file named ``written``, relative to ``base`` (default: the project).

    The file must lie inside the project folder, symbolic links followed: a
    project copied to another machine takes its files along.
    """
    if not written.strip():
        raise ConfigError("an empty file name")
    if "\0" in written:
        raise ConfigError(f"{written!r}: a file name cannot hold a NUL character")
    name = written.replace("\\", "/")
    if os.path.isabs(name) or (len(name) > 1 and name[1] == ":"):
        raise ConfigError(f"{written!r} must be relative to the project folder")
    root = os.path.realpath(project)
    path = os.path.realpath(os.path.join(base or root, name))
    if os.path.commonpath([root, path]) != root:
        raise ConfigError(f"{written!r} lies outside the project folder {project!r}")
    return path


class Replay:
    """One channel of a recording: samples at times from the file's first sample."""

    def __init__(self, times: FloatArray, samples: FloatArray, loop: bool) -> None:
        self.times = times - times[0]
        self.samples = samples
        self.loop = loop

    def at(self, t: FloatArray) -> FloatArray:
        span = self.times[-1]
        if self.loop and span > 0:
            t = np.mod(t, span)
        return np.interp(t, self.times, self.samples)


def load_channel(path: str, shown: str, channel: str, loop: bool,
                 cache: dict[str, Any]) -> Replay:
    """Channel ``channel`` of the MDF file at host ``path`` (``shown`` in messages)."""
    if not os.path.isfile(path):
        raise ConfigError(f"recording {shown!r} not found")
    mdf = cache.get(path)
    if mdf is None:
        from asammdf import MDF
        try:
            mdf = cache[path] = MDF(path)
        except Exception as exc:  # noqa: BLE001 - asammdf raises many kinds
            raise ConfigError(f"recording {shown!r} cannot be read as MDF: {exc}") from None
    if channel not in mdf.channels_db:
        names = sorted(n for n in mdf.channels_db if n != "time")
        raise ConfigError(f"recording {shown!r} has no channel {channel!r} "
                          f"(it has {', '.join(names[:20]) or 'none'}"
                          f"{', ...' if len(names) > 20 else ''})")
    signal = mdf.get(channel)
    samples = np.asarray(signal.samples)
    if samples.dtype.kind not in "iufb" or samples.ndim != 1:
        raise ConfigError(f"recording {shown!r}: channel {channel!r} is not numeric")
    if len(samples) == 0:
        raise ConfigError(f"recording {shown!r}: channel {channel!r} holds no samples")
    times = np.asarray(signal.timestamps, dtype=float)
    return Replay(times, samples.astype(float), loop)


def close_all(cache: dict[str, Any]) -> None:
    for mdf in cache.values():
        mdf.close()


def representable(data_type: str, affine: tuple[float, float] | None, lower: float,
                  upper: float) -> Callable[[FloatArray], FloatArray]:
    """Physical values as a measurement shows them: within its limits and, for an
    integer data type with a linear conversion, on the steps of its raw values."""
    def show(values: FloatArray) -> FloatArray:
        out = np.clip(values, lower, upper)
        if affine is not None and data_type in INTEGER_RANGES:
            factor, offset = affine
            lo, hi = INTEGER_RANGES[data_type]
            with np.errstate(over="ignore", invalid="ignore"):  # a factor near the float's end
                raw = np.clip(np.round((out - offset) / factor), lo, hi)
                out = np.clip(raw * factor + offset, lower, upper)
        return np.asarray(out, dtype=float)
    return show
