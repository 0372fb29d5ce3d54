"""A generated description of realistic size, with its image: for the benchmark
(bench/a2l.py) and the test that loads it.  Not a test module itself."""

import os
import struct

HEAD = """ASAP2_VERSION 1 71
/begin PROJECT Synth "generated"
  /begin MODULE SynthECU "generated module"
    /begin MOD_COMMON "" BYTE_ORDER MSB_LAST ALIGNMENT_WORD 2 ALIGNMENT_FLOAT32_IEEE 4 /end MOD_COMMON
    /begin COMPU_METHOD CM_lin "linear" LINEAR "%6.2" "Nm" COEFFS_LINEAR 0.1 -20 /end COMPU_METHOD
    /begin COMPU_METHOD CM_rat "rational" RAT_FUNC "%6.2" "%" COEFFS 0 100 0 0 0 1 /end COMPU_METHOD
    /begin RECORD_LAYOUT RL_W FNC_VALUES 1 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_F FNC_VALUES 1 FLOAT32_IEEE ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_C NO_AXIS_PTS_X 1 UWORD AXIS_PTS_X 2 SWORD INDEX_INCR DIRECT
      FNC_VALUES 3 SWORD COLUMN_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_M NO_AXIS_PTS_X 1 UWORD NO_AXIS_PTS_Y 2 UWORD AXIS_PTS_X 3 SWORD INDEX_INCR DIRECT
      AXIS_PTS_Y 4 SWORD INDEX_INCR DIRECT FNC_VALUES 5 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT
"""

# The measurements the curves' and maps' axes take their input from.
AXIS_INPUTS = """    /begin MEASUREMENT Speed "engine speed" UWORD NO_COMPU_METHOD 0 0 0 10000
      ECU_ADDRESS 0x6FFFFFF0 /end MEASUREMENT
    /begin MEASUREMENT Load "engine load" UBYTE NO_COMPU_METHOD 0 0 0 100
      ECU_ADDRESS 0x6FFFFFF2 /end MEASUREMENT
"""

CURVE_POINTS = 8
MAP_POINTS = (8, 6)


def write(folder, characteristics=100_000, measurements=50_000, image=True):
    """Write synth.a2l (and synth.hex) into ``folder``; returns their paths.

    Of every ten characteristics six are values, two curves, one a map and
    one a block of four floats; each has a comment, a description and an
    IF_DATA block, as real files do.  Besides the ``measurements`` numbered
    ones, the two that the axes name as input (Speed, Load) are declared, so
    that the description is consistent as a checker reads it.
    """
    parts = [HEAD]
    memory = bytearray()
    base = 0x80000000
    for i in range(characteristics):
        address = base + len(memory)
        kind = i % 10
        name = f"Cal_{i:06d}_Param"
        common = (f'    /* generated object {i} */\n'
                  f'    /begin CHARACTERISTIC {name} "calibration parameter number {i} of the engine"\n')
        if kind < 6:
            parts.append(common + f'      VALUE 0x{address:X} RL_W 0 CM_lin -3000 3000\n'
                         '      FORMAT "%8.2" EXTENDED_LIMITS -3276.8 3256.7\n'
                         '      /begin IF_DATA XCP LINK_MAP "x" 0 0 0 0 0 0 /end IF_DATA\n'
                         '    /end CHARACTERISTIC\n')
            memory += struct.pack("<h", (i % 2000) - 1000)
        elif kind < 8:
            n = CURVE_POINTS
            parts.append(common + f'      CURVE 0x{address:X} RL_C 0 CM_lin -3000 3000\n'
                         f'      /begin AXIS_DESCR STD_AXIS Speed NO_COMPU_METHOD {n} 0 10000\n'
                         '        FORMAT "%6.0" /end AXIS_DESCR\n'
                         '      /begin IF_DATA XCP LINK_MAP "x" 0 0 0 0 0 0 /end IF_DATA\n'
                         '    /end CHARACTERISTIC\n')
            memory += struct.pack(f"<H{n}h{n}h", n, *range(0, 1000 * n, 1000), *range(n))
        elif kind < 9:
            nx, ny = MAP_POINTS
            parts.append(common + f'      MAP 0x{address:X} RL_M 0 CM_lin -3000 3000\n'
                         f'      /begin AXIS_DESCR STD_AXIS Speed NO_COMPU_METHOD {nx} 0 10000 /end AXIS_DESCR\n'
                         f'      /begin AXIS_DESCR STD_AXIS Load NO_COMPU_METHOD {ny} 0 100 /end AXIS_DESCR\n'
                         '    /end CHARACTERISTIC\n')
            memory += struct.pack(f"<HH{nx}h{ny}h{nx * ny}h", nx, ny, *range(0, 1000 * nx, 1000),
                                  *range(0, 20 * ny, 20), *range(nx * ny))
        else:
            parts.append(common + f'      VAL_BLK 0x{address:X} RL_F 0 NO_COMPU_METHOD -1 1 NUMBER 4\n'
                         '    /end CHARACTERISTIC\n')
            memory += struct.pack("<4f", 0.0, 0.25, -0.5, 0.75)
        if len(memory) % 4:
            memory += bytes(4 - len(memory) % 4)
    parts.append(AXIS_INPUTS)
    for i in range(measurements):
        # Limits within what an SWORD reaches through each conversion
        # (CM_lin: -3296.8..3256.7, CM_rat: -327.68..327.67).
        limits = "-3000 3000" if i % 2 else "-300 300"
        parts.append(f'    /begin MEASUREMENT Meas_{i:06d}_Signal "measured signal {i}" SWORD '
                     f'{"CM_lin" if i % 2 else "CM_rat"} 0 0 {limits}\n'
                     f'      ECU_ADDRESS 0x{0x70000000 + 2 * i:X} FORMAT "%8.2"\n'
                     '      /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 1 /end DAQ_EVENT /end IF_DATA\n'
                     '    /end MEASUREMENT\n')
    parts.append("  /end MODULE\n/end PROJECT\n")
    a2l = os.path.join(folder, "synth.a2l")
    with open(a2l, "w") as fh:
        fh.write("".join(parts))
    hex_path = None
    if image:
        import bincopy

        binfile = bincopy.BinFile()
        binfile.add_binary(bytes(memory), address=base)
        hex_path = os.path.join(folder, "synth.hex")
        with open(hex_path, "w") as fh:
            fh.write(binfile.as_ihex())
    return a2l, hex_path
