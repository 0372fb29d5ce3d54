"""Making conversions (COMPU_METHOD) from a description's raw values to physical values."""

from __future__ import annotations

import numpy as np

from . import a2l_formula
from .model import Conversion, FloatArray


class Unsupported(Exception):
    """A feature of the description the sim does not read; the objects using it are left out."""


def _identity(raw: FloatArray) -> FloatArray:
    return raw


IDENTITY = Conversion("NO_COMPU_METHOD", "", _identity, affine=(1.0, 0.0))


def identical(name: str, unit: str) -> Conversion:
    return Conversion(name, unit, _identity, affine=(1.0, 0.0))


def linear(name: str, unit: str, a: float, b: float) -> Conversion:
    """COEFFS_LINEAR a b: physical = a * raw + b."""
    def physical(raw: FloatArray) -> FloatArray:
        with np.errstate(over="ignore", invalid="ignore"):  # a factor near the float's end
            return a * raw + b
    return Conversion(name, unit, physical, affine=(a, b) if a else None)


def formula(name: str, unit: str, text: str, inverse: str | None) -> Conversion:
    """FORM: physical = text(X1); raw = inverse(X1), without which nothing can be written."""
    try:
        physical = a2l_formula.parse(text)
        raw = a2l_formula.parse(inverse) if inverse is not None else None
    except a2l_formula.FormulaUnsupported as exc:
        raise Unsupported(f"COMPU_METHOD FORM with {exc}") from None
    return Conversion(name, unit, physical, raw=raw,
                      read_only=None if raw is not None else
                      f"its conversion {name!r} is a FORMULA without FORMULA_INV, so no raw "
                      "value can be found for a physical one")


def rational(name: str, unit: str, coeffs: list[float]) -> Conversion:
    """COEFFS a b c d e f: raw = (a p² + b p + c) / (d p² + e p + f), solved for p.

    Only the usual first-order form (a = d = 0) has one solution for every
    raw value; the quadratic form is not read.
    """
    a, b, c, d, e, f = coeffs
    if a != 0 or d != 0:
        raise Unsupported("RAT_FUNC with quadratic coefficients")
    if b == 0 and e == 0:
        raise ValueError("RAT_FUNC coefficients b and e are both 0: no physical value can be found")

    def physical(raw: FloatArray) -> FloatArray:
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            return (c - f * raw) / (e * raw - b) + 0.0  # + 0.0: no -0.0 from the signs
    # With e = 0: physical = (f / b) * raw - c / b.
    return Conversion(name, unit, physical, affine=(f / b, -c / b) if e == 0 and f else None)


def table(name: str, unit: str, pairs: list[tuple[float, float]], interpolate: bool,
          default: float | None) -> Conversion:
    """TAB_INTP: linear between the points; beyond them the default value when the
    table has one, else held at the ends.  TAB_NOINTP: a raw value in the table
    gives its entry; any other the default value when the table has one, else
    the entry of the nearest point."""
    pairs = sorted(pairs)
    xs = np.array([p[0] for p in pairs], dtype=float)
    ys = np.array([p[1] for p in pairs], dtype=float)
    if interpolate:
        if default is None:
            return Conversion(name, unit, lambda raw: np.interp(raw, xs, ys))

        def between(raw: FloatArray) -> FloatArray:
            raw = np.asarray(raw, dtype=float)
            inside = (raw >= xs[0]) & (raw <= xs[-1])
            return np.asarray(np.where(inside, np.interp(raw, xs, ys), default), dtype=float)
        return Conversion(name, unit, between)

    def lookup(raw: FloatArray) -> FloatArray:
        raw = np.asarray(raw, dtype=float)
        index = np.clip(np.searchsorted(xs, raw), 0, len(xs) - 1)
        below = np.clip(index - 1, 0, len(xs) - 1)
        nearest = np.where(np.abs(xs[below] - raw) <= np.abs(xs[index] - raw), below, index)
        out = ys[nearest]
        if default is not None:
            out = np.where(xs[nearest] == raw, out, default)
        return np.asarray(out, dtype=float)
    return Conversion(name, unit, lookup)


def verbal(name: str, unit: str, entries: list[tuple[float, float, str]],
           default_text: str | None) -> Conversion:
    """TAB_VERB: the physical value is the raw number itself; the table names it."""
    return Conversion(name, unit, _identity, sorted(entries), default_text)
