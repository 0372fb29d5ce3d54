"""Evaluating the waveforms that configuration files declare for signals.

A waveform is evaluated over an array of device times (seconds since the
application started) with one fixed set of calibration values; the recorder
splits a recording where a calibration value changed, so a write shows up in
the samples from the moment it was made.
"""

from collections.abc import Mapping
from typing import TYPE_CHECKING, Any, cast

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from .model import FloatArray, Waveform
    from .device import Snapshot


def evaluate(node: "Waveform", t: npt.ArrayLike, calibration: "Snapshot",
             signals: Mapping[str, "Waveform"]) -> "FloatArray":
    """Values of waveform ``node`` at times ``t``.

    ``calibration`` maps names to current values, ``signals`` maps signal
    names to their waveforms (for the ``signal`` kind).
    """
    t = np.asarray(t, dtype=float)

    def param(value: Any) -> Any:
        if isinstance(value, dict):
            return evaluate(value, t, calibration, signals)
        if isinstance(value, str):
            return float(calibration[value])
        return value

    kind = node["kind"]
    if kind == "constant":
        out = np.broadcast_to(param(node["value"]), t.shape)
    elif kind == "sine":
        angle = 2 * np.pi * param(node["frequency"]) * t + np.deg2rad(param(node["phase"]))
        out = param(node["offset"]) + param(node["amplitude"]) * np.sin(angle)
    elif kind == "square":
        cycle = np.mod(param(node["frequency"]) * t, 1.0)
        out = np.where(cycle < param(node["duty"]), param(node["high"]), param(node["low"]))
    elif kind == "ramp":
        out = param(node["start"]) + param(node["slope"]) * t
        if node["min"] is not None:
            out = np.maximum(out, param(node["min"]))
        if node["max"] is not None:
            out = np.minimum(out, param(node["max"]))
    elif kind == "noise":
        out = param(node["offset"]) + param(node["amplitude"]) * (2 * _uniform(t, node["seed"]) - 1)
    elif kind == "lookup":
        table = cast("FloatArray", calibration[node["table"]])  # a curve or a map
        axes = calibration.axes(node["table"])
        x = np.broadcast_to(param(node["x"]), t.shape)
        if node["y"] is None:
            out = np.interp(x, axes[0], table)
        else:
            y = np.broadcast_to(param(node["y"]), t.shape)
            out = _bilinear(axes[0], axes[1], table, x, y)
    elif kind == "signal":
        out = evaluate(signals[node["name"]], t, calibration, signals)
    elif kind == "recording":  # data: the channel, loaded with the configuration
        out = node["data"].at(t)
    elif kind == "measurement":  # a measurement's limits and steps over its waveform
        out = node["show"](evaluate(node["source"], t, calibration, signals))
    else:  # the configuration reader admits no other kind
        raise AssertionError(kind)
    return np.array(np.broadcast_to(out, t.shape), dtype=float)


def _bilinear(xa: "FloatArray", ya: "FloatArray", z: "FloatArray", x: npt.NDArray[Any],
              y: npt.NDArray[Any]) -> "FloatArray":
    """Interpolate map ``z`` over axes ``xa``, ``ya``; held flat beyond the axes."""
    x = np.clip(x, xa[0], xa[-1])
    y = np.clip(y, ya[0], ya[-1])
    i = np.clip(np.searchsorted(xa, x, side="right") - 1, 0, len(xa) - 2)
    j = np.clip(np.searchsorted(ya, y, side="right") - 1, 0, len(ya) - 2)
    fx = (x - xa[i]) / (xa[i + 1] - xa[i])
    fy = (y - ya[j]) / (ya[j + 1] - ya[j])
    low = z[i, j] * (1 - fx) + z[i + 1, j] * fx
    high = z[i, j + 1] * (1 - fx) + z[i + 1, j + 1] * fx
    return low * (1 - fy) + high * fy


def _uniform(t: "FloatArray", seed: int) -> "FloatArray":
    """Pseudo-random numbers in [0, 1) that depend only on (seed, time).

    Tied to the time rather than to a generator's position, so splitting a
    recording into pieces does not change the noise.
    """
    ticks = np.round(t * 1e6).astype(np.int64).view(np.uint64)
    with np.errstate(over="ignore"):
        z = ticks + np.uint64(seed + 1) * np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    return (z >> np.uint64(11)).astype(float) / float(1 << 53)
