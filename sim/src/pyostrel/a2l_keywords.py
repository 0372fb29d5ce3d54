"""The words of an ASAM MCD-2 MC description the sim knows: data types, kinds, keyword arities."""

from __future__ import annotations

# name -> (numpy type, size in bytes, alignment keyword)
DATA_TYPES: dict[str, tuple[str, int, str]] = {
    "UBYTE": ("u1", 1, "ALIGNMENT_BYTE"), "SBYTE": ("i1", 1, "ALIGNMENT_BYTE"),
    "UWORD": ("u2", 2, "ALIGNMENT_WORD"), "SWORD": ("i2", 2, "ALIGNMENT_WORD"),
    "ULONG": ("u4", 4, "ALIGNMENT_LONG"), "SLONG": ("i4", 4, "ALIGNMENT_LONG"),
    "A_UINT64": ("u8", 8, "ALIGNMENT_INT64"), "A_INT64": ("i8", 8, "ALIGNMENT_INT64"),
    "FLOAT16_IEEE": ("f2", 2, "ALIGNMENT_FLOAT16_IEEE"),
    "FLOAT32_IEEE": ("f4", 4, "ALIGNMENT_FLOAT32_IEEE"),
    "FLOAT64_IEEE": ("f8", 8, "ALIGNMENT_FLOAT64_IEEE"),
}
RESERVED_SIZES = {"BYTE": 1, "WORD": 2, "LONG": 4}
# Indirect address types: the record holds an address of this type.
POINTER_TYPES = {"PBYTE": "UBYTE", "PWORD": "UWORD", "PLONG": "ULONG", "PLONGLONG": "A_UINT64"}
BYTE_ORDERS = {"MSB_FIRST": ">", "MSB_LAST": "<"}
# The deprecated spellings meant the opposite of what they say in early
# versions of the standard; rather than guess, the sim asks for the clear ones.
AMBIGUOUS_ORDERS = ("BIG_ENDIAN", "LITTLE_ENDIAN", "MSB_FIRST_MSW_LAST", "MSB_LAST_MSW_FIRST")
DEFAULT_ORDER = ">"  # MSB_FIRST, the standard's default when MOD_COMMON names none

KINDS = {"VALUE": "scalar", "CURVE": "curve", "MAP": "map", "CUBOID": "cuboid",
         "CUBE_4": "cube_4", "CUBE_5": "cube_5", "VAL_BLK": "array", "ASCII": "ascii"}
# How many AXIS_DESCR blocks each kind takes.
AXIS_COUNTS = {"scalar": 0, "curve": 1, "map": 2, "cuboid": 3, "cube_4": 4, "cube_5": 5,
               "array": 0, "ascii": 0}
# How a text (ASCII) is held: its ENCODING; without one, one byte a character.
TEXT_ENCODINGS = {None: "latin-1", "UTF8": "utf-8"}
# Blocks of MODULE the sim has no use for: skipped without a word.
QUIET_BLOCKS = frozenset({
    "A2ML", "IF_DATA", "MOD_PAR", "FUNCTION", "GROUP", "FRAME", "USER_RIGHTS",
    "VARIANT_CODING", "BLOB", "INSTANCE", "TRANSFORMER", "TYPEDEF_AXIS", "TYPEDEF_BLOB",
    "TYPEDEF_CHARACTERISTIC", "TYPEDEF_MEASUREMENT", "TYPEDEF_STRUCTURE", "ANNOTATION",
    "FUNCTION_LIST", "DEPENDENT_CHARACTERISTIC", "VIRTUAL_CHARACTERISTIC", "MAP_LIST",
    "VIRTUAL", "BIT_OPERATION", "FORMULA", "REF_CHARACTERISTIC", "DEF_CHARACTERISTIC",
    "IN_MEASUREMENT", "OUT_MEASUREMENT", "LOC_MEASUREMENT", "SUB_FUNCTION", "SUB_GROUP",
    "REF_MEASUREMENT", "REF_GROUP", "CALIBRATION_METHOD", "CALIBRATION_HANDLE", "HEADER",
})

# Blocks of MODULE that hold what the sim does not serve: logged once per kind.
NOT_SERVED = {
    "BLOB": "BLOB (binary objects)",
    "TRANSFORMER": "TRANSFORMER (conversions run by external code)",
    "VARIANT_CODING": "VARIANT_CODING (variants of characteristics)",
}
# Blocks of a CHARACTERISTIC that make its value something other than its memory.
COMPUTED = {"VIRTUAL_CHARACTERISTIC": "CHARACTERISTIC with VIRTUAL_CHARACTERISTIC "
                                      "(a value computed from others, in no memory)",
            "DEPENDENT_CHARACTERISTIC": "CHARACTERISTIC with DEPENDENT_CHARACTERISTIC "
                                        "(a value the tool computes from others)"}

# Optional keywords of each block: keyword -> number of parameters (-1: up to
# three numbers, as MATRIX_DIM takes in the later versions).
_COMMON = {"BYTE_ORDER": 1, "DISPLAY_IDENTIFIER": 1, "ECU_ADDRESS_EXTENSION": 1,
           "FORMAT": 1, "PHYS_UNIT": 1, "READ_ONLY": 0, "REF_MEMORY_SEGMENT": 1,
           "SYMBOL_LINK": 2, "MODEL_LINK": 1, "EXTENDED_LIMITS": 2, "STEP_SIZE": 1,
           "CALIBRATION_ACCESS": 1, "GUARD_RAILS": 0, "DISCRETE": 0, "MATRIX_DIM": -1,
           "BIT_MASK": 1, "MAX_REFRESH": 2, "ENCODING": 1, "NUMBER": 1,
           "COMPARISON_QUANTITY": 1, "DEPOSIT": 1, "MONOTONY": 1}
KEYWORDS: dict[str, dict[str, int]] = {
    "CHARACTERISTIC": _COMMON,
    "TYPEDEF_CHARACTERISTIC": _COMMON,
    "TYPEDEF_STRUCTURE": {"ADDRESS_TYPE": 1, "CONSISTENT_EXCHANGE": 0, "SYMBOL_TYPE_LINK": 1},
    "STRUCTURE_COMPONENT": {"MATRIX_DIM": -1, "ADDRESS_TYPE": 1, "SYMBOL_TYPE_LINK": 1,
                            "LAYOUT": 1},
    "INSTANCE": {**_COMMON, "ADDRESS_TYPE": 1, "LAYOUT": 1},
    "AXIS_PTS": _COMMON,
    "AXIS_DESCR": {**_COMMON, "AXIS_PTS_REF": 1, "CURVE_AXIS_REF": 1, "FIX_AXIS_PAR": 3,
                   "FIX_AXIS_PAR_DIST": 3, "MAX_GRAD": 1},
    "MEASUREMENT": {**_COMMON, "ARRAY_SIZE": 1, "ECU_ADDRESS": 1, "ERROR_MASK": 1,
                    "LAYOUT": 1, "READ_WRITE": 0},
    "COMPU_METHOD": {"COEFFS": 6, "COEFFS_LINEAR": 2, "COMPU_TAB_REF": 1, "REF_UNIT": 1,
                     "STATUS_STRING_REF": 1},
    "FORMULA": {"FORMULA_INV": 1},
    "COMPU_TAB": {"DEFAULT_VALUE": 1, "DEFAULT_VALUE_NUMERIC": 1},
    "COMPU_VTAB": {"DEFAULT_VALUE": 1},
    "COMPU_VTAB_RANGE": {"DEFAULT_VALUE": 1},
    "MOD_COMMON": {"BYTE_ORDER": 1, "DEPOSIT": 1, "DATA_SIZE": 1, "S_REC_LAYOUT": 1,
                   **{a: 1 for _, _, a in DATA_TYPES.values()}},
    "UNIT": {"REF_UNIT": 1, "SI_EXPONENTS": 7, "UNIT_CONVERSION": 2},
    "RECORD_LAYOUT": {"FNC_VALUES": 4, "STATIC_RECORD_LAYOUT": 0, "STATIC_ADDRESS_OFFSETS": 0,
                      "RESERVED": 2, "IDENTIFICATION": 2,
                      **{a: 1 for _, _, a in DATA_TYPES.values()},
                      **{f"{k}_{axis}": n for axis in "XYZ45"
                         for k, n in (("AXIS_PTS", 4), ("NO_AXIS_PTS", 2), ("FIX_NO_AXIS_PTS", 1),
                                      ("SRC_ADDR", 2), ("OFFSET", 2), ("SHIFT_OP", 2),
                                      ("DIST_OP", 2), ("NO_RESCALE", 2), ("AXIS_RESCALE", 5))},
                      # W: the result of the function's interpolation, as X..5 of the axes'.
                      **{f"RIP_ADDR_{axis}": 2 for axis in "WXYZ45"}},
}
# Record layout items that take room in memory but hold nothing the sim uses:
# keyword prefix -> parameters are (position, data type).
SPACERS = ("SRC_ADDR_", "RIP_ADDR_", "OFFSET_", "SHIFT_OP_", "DIST_OP_", "NO_RESCALE_",
            "IDENTIFICATION")

# Number of positional parameters (after the name) before the optional part.
POSITIONAL = {"CHARACTERISTIC": 9, "TYPEDEF_CHARACTERISTIC": 8, "TYPEDEF_STRUCTURE": 3,
              "STRUCTURE_COMPONENT": 3, "INSTANCE": 4, "AXIS_PTS": 10, "MEASUREMENT": 8, "AXIS_DESCR": 6,
              "COMPU_METHOD": 5, "UNIT": 4, "RECORD_LAYOUT": 1, "MOD_COMMON": 1}
