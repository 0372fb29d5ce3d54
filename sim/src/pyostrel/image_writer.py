"""Writing calibration data to an image file: Intel HEX or Motorola S-record, by the file's suffix."""

from __future__ import annotations

import os

import bincopy  # type: ignore[import-untyped]

from .errors import ConfigError

INTEL_SUFFIXES = (".hex", ".ihex", ".ihx")
MOTOROLA_SUFFIXES = (".s19", ".s28", ".s37", ".srec", ".mot", ".sx")


def patched(segments: list[tuple[int, bytes]],
            patches: list[tuple[int, bytes]]) -> list[tuple[int, bytes]]:
    """``segments`` with each (address, bytes) of ``patches`` written over them."""
    out = [(start, bytearray(data)) for start, data in segments]
    for address, data in patches:
        for start, buffer in out:
            if start <= address and address + len(data) <= start + len(buffer):
                buffer[address - start:address - start + len(data)] = data
                break
        else:  # decoding read these bytes from the image, so they lie in it
            raise AssertionError(f"0x{address:X} lies outside the image")
    return [(start, bytes(buffer)) for start, buffer in out]


def save(segments: list[tuple[int, bytes]], path: str, shown: str) -> None:
    """Write ``segments`` to the host ``path`` (``shown`` in messages), in the format its suffix names."""
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in INTEL_SUFFIXES + MOTOROLA_SUFFIXES:
        raise ConfigError(f"cannot write the image {shown}: its suffix names no format (Intel "
                          f"HEX: {', '.join(INTEL_SUFFIXES)}; S-record: "
                          f"{', '.join(MOTOROLA_SUFFIXES)})")
    binfile = bincopy.BinFile()
    for start, data in segments:
        binfile.add_binary(data, address=start)
    top = max((start + len(data) for start, data in segments), default=0)
    if suffix in INTEL_SUFFIXES:
        text = binfile.as_ihex(address_length_bits=32 if top > 0x10000 else 16)
    else:
        text = binfile.as_srec(address_length_bits=32 if top > 0x1000000 else
                               24 if top > 0x10000 else 16)
    try:
        with open(path, "w", encoding="ascii", newline="\n") as out:
            out.write(text)
    except OSError as exc:
        raise ConfigError(f"cannot write the image {shown}: {exc.strerror or exc}") from None
