"""Characteristic kinds and record layouts beyond plain values, curves and maps."""

import struct

import numpy as np
import pytest

from pyostrel import config
from test_description import a2l_project, wrap  # noqa: F401  (a fixture)

# Two axis points of a UWORD each, alternating with UBYTE function values.
ALTERNATE = """
    /begin RECORD_LAYOUT RL_ALT NO_AXIS_PTS_X 1 UBYTE AXIS_PTS_X 2 UWORD {order} DIRECT
      FNC_VALUES 3 UBYTE {mode} DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_ALT2 AXIS_PTS_X 1 UWORD INDEX_INCR DIRECT
      AXIS_PTS_Y 2 UWORD INDEX_INCR DIRECT FNC_VALUES 3 UBYTE {mode} DIRECT /end RECORD_LAYOUT
    /begin CHARACTERISTIC C "" CURVE 0x100 RL_ALT 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 4 0 1000 /end AXIS_DESCR
    /end CHARACTERISTIC
    /begin CHARACTERISTIC M "" MAP 0x200 RL_ALT2 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 1000 /end AXIS_DESCR
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 3 0 1000 /end AXIS_DESCR
    /end CHARACTERISTIC"""


@pytest.mark.parametrize("order, curve_x, curve_values", [
    ("INDEX_INCR", [10, 20, 30], [1, 2, 3]),
    ("INDEX_DECR", [30, 20, 10], [3, 2, 1]),  # each point keeps the value stored with it
])
def test_curve_alternating_with_x(a2l_project, order, curve_x, curve_values):
    text = wrap(ALTERNATE.format(order=order, mode="ALTERNATE_WITH_X"))
    # 3 of 4 points: count, then (x, value) pairs of 3 bytes each
    record = bytes([3]) + b"".join(struct.pack("<HB", x, v) for x, v in ((10, 1), (20, 2), (30, 3)))
    spec = config.load(a2l_project(text, {0x100: record})).calibrations["C"]
    np.testing.assert_array_equal(spec.x, curve_x)
    np.testing.assert_array_equal(spec.initial, curve_values)


@pytest.mark.parametrize("mode, record", [
    # x alternates with the values along y at the place of FNC_VALUES, after the y points: x0 v00 v01 v02 x1 ...
    ("ALTERNATE_WITH_X", struct.pack("<HHH", 5, 6, 7) + struct.pack("<HBBB", 1, 11, 12, 13)
     + struct.pack("<HBBB", 2, 21, 22, 23)),
    # y alternates with the values along x: x points first, then y0 v00 v10 y1 v01 v11 ...
    ("ALTERNATE_WITH_Y", struct.pack("<HH", 1, 2) + struct.pack("<HBB", 5, 11, 21)
     + struct.pack("<HBB", 6, 12, 22) + struct.pack("<HBB", 7, 13, 23)),
])
def test_map_alternating_with_an_axis(a2l_project, mode, record):
    text = wrap(ALTERNATE.format(order="INDEX_INCR", mode=mode))
    spec = config.load(a2l_project(text, {0x200: record})).calibrations["M"]
    np.testing.assert_array_equal(spec.x, [1, 2])
    np.testing.assert_array_equal(spec.y, [5, 6, 7])
    np.testing.assert_array_equal(spec.initial, [[11, 12, 13], [21, 22, 23]])
