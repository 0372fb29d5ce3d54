"""Writes engine.hex, the calibration image of the worked example (engine.a2l).

Raw values as the ECU holds them, little-endian (MOD_COMMON says MSB_LAST);
the comments give the physical values the description's conversions make.
"""

import os
import struct

import bincopy

HERE = os.path.dirname(os.path.abspath(__file__))

image = bincopy.BinFile()
# IdleSpeedTarget: 1600 * 0.5 rpm = 800 rpm; DriveMode 1 ("Eco"); GearCode 20 (gear 2)
image.add_binary(struct.pack("<HBB", 1600, 1, 20), address=0x1000)
# PedalToThrottle: 6 points 0..100 % (raw in 0.01 %), values in 0.01 %
pedal = [0, 2000, 4000, 6000, 8000, 10000]
throttle = [0, 800, 2200, 4500, 7200, 10000]
image.add_binary(struct.pack("<B", 6) + b"\0" + struct.pack("<6H", *pedal) + struct.pack("<6H", *throttle),
                 address=0x1100)
# IgnitionAdvance: 5 speeds (raw in 0.5 rpm) x 3 loads (%), values row by row (x fastest)
speeds = [1000, 3000, 5000, 8000, 12000]   # 500 .. 6000 rpm
loads = [0, 50, 100]
advance = [[10, 14, 20, 26, 30], [8, 12, 17, 22, 25], [6, 9, 13, 17, 19]]  # [load][speed]
record = struct.pack("<BB", 5, 3) + struct.pack("<5H", *speeds) + struct.pack("<3B", *loads)
record += struct.pack("<15b", *[v for row in advance for v in row])
image.add_binary(record, address=0x1200)
# FanDuty over the fixed axis 0, 20, ..., 100 degC, in 0.01 %
image.add_binary(struct.pack("<6H", 0, 0, 1000, 3000, 7000, 10000), address=0x1300)
# WarmupEnrich over CoolantAxis, in 0.01 %
image.add_binary(struct.pack("<4H", 4000, 2500, 800, 0), address=0x1400)
# CoolantAxis: 4 points, ADC counts 0, 100, 200, 255 -> -40, 10, 60, 100 degC
image.add_binary(struct.pack("<B4B", 4, 0, 100, 200, 255), address=0x1500)
# InjectorTrim: 4 floats
image.add_binary(struct.pack("<4f", 0.0, 0.02, -0.01, 0.05), address=0x1600)

with open(os.path.join(HERE, "engine.hex"), "w") as fh:
    fh.write(image.as_ihex())
