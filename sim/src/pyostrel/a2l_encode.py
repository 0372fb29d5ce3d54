"""A calibration object's current value as the bytes its record holds in the image.

The inverse of :mod:`pyostrel.a2l_decode`, for writing the calibration data
back: each object's raw values at the place decoding found them.  Only the
values are written; axis points that live in a characteristic's record stay
as the image had them (they cannot be written), an AXIS_PTS's are its values.
"""

from __future__ import annotations

import numpy as np

from .a2l_decode import DecodeRecord, locate
from .a2l_keywords import DATA_TYPES
from .errors import ConfigError
from .model import FloatArray, Value


class NotWritable(ConfigError):
    """An object whose value cannot be put back into the image."""


def patches(record: DecodeRecord, value: Value) -> list[tuple[int, bytes]]:
    """(address, bytes) that make the image hold ``value`` for the object of ``record``."""
    name, layout = record.name, record.layout
    image = record.memory.image
    assert image is not None  # asked only of an image's objects
    places = locate(record)
    if "ALTERNATE" in places:
        raise NotWritable(f"calibration object {name!r}: its values alternate with axis points "
                          "in memory, which the sim does not write back")
    keyword = "AXIS_PTS_X" if record.kind == "axis" else "FNC_VALUES"
    item = layout.find(keyword)
    assert item is not None and keyword in places  # decoding found it
    at = places[keyword]
    dtype, size, _ = DATA_TYPES[item[2]]
    order = record.order
    if isinstance(value, str):
        room = record.shape[0]
        assert record.encoding is not None
        data = value.encode(record.encoding)
        return [(at, data + bytes(room - len(data)))]
    values = np.asarray(value, dtype=np.float64)
    if record.kind == "axis" and item[3] == "INDEX_DECR":
        values = values[::-1]
    elif values.ndim > 1:
        values = values.reshape(-1, order="F" if item[3] == "ROW_DIR" else "C")
    raw = _raw(record, values.reshape(-1))
    kind = np.dtype(dtype).kind
    if kind in "iu":
        info = np.iinfo(np.dtype(dtype))
        whole = np.clip(np.round(raw), info.min, info.max).astype(np.int64)
        mask = record.mask
        if mask is not None and mask & ((1 << (size * 8)) - 1) != (1 << (size * 8)) - 1:
            old = image.read(at, whole.size * size)
            assert old is not None
            words = np.frombuffer(old, dtype=order + dtype).astype(np.int64)
            shift = (mask & -mask).bit_length() - 1
            whole = (words & ~mask) | ((whole << shift) & mask)
        data = whole.astype(order + dtype).tobytes()
    else:
        data = raw.astype(order + dtype).tobytes()
    return [(at, data)]


def _raw(record: DecodeRecord, values: FloatArray) -> FloatArray:
    conv = record.conversion
    if conv.verbal is not None:
        return values  # a verbal conversion's value is the number the ECU holds
    if conv.affine is not None:
        factor, offset = conv.affine
        return (values - offset) / factor
    if conv.raw is not None:
        with np.errstate(all="ignore"):
            return np.asarray(conv.raw(values), dtype=np.float64)
    raise NotWritable(f"calibration object {record.name!r}: its conversion {conv.name!r} gives "
                      "no raw value for a physical one, so it cannot be written back")
