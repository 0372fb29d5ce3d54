"""Intel HEX and Motorola S-record text to the data it holds, each line checked.

Every fault names the image and the line: a character that is not a hex
digit, a count or checksum that does not match, data beyond the 32-bit
address space the records can express, an S5/S6 count that is not the
number of data records before it, data that overlaps earlier data.  Blank
lines and a trailing Ctrl-Z (0x1A, left by some DOS-era writers) are
skipped, and reading ends at the end-of-file record, as the common readers
do.
"""

from __future__ import annotations

import io
import itertools
import re
from collections.abc import Iterator
from typing import NoReturn

from .errors import ConfigError

TOP = 1 << 32  # the records address 32 bits at most
_HEX = re.compile(rb"(?:[0-9A-Fa-f]{2})+")

# A run of data: (start address, bytes, first line, last line).
Run = tuple[int, bytearray, int, int]


def read(raw: bytes, name: str) -> list[tuple[int, bytes]]:
    """The data of image file ``raw`` as sorted, non-overlapping (address, bytes) segments."""
    lines = _lines(raw, name)
    first = next(lines, None)
    if first is None:
        raise ConfigError(f"image {name}: holds no records")
    lead = first[1][:1]
    if lead == b":":
        records = _intel(itertools.chain([first], lines), name)
    elif lead in (b"S", b"s"):
        records = _motorola(itertools.chain([first], lines), name)
    else:
        raise ConfigError(f"image {name}: neither Intel HEX (records start with ':') "
                          "nor Motorola S-record (records start with 'S')")
    return _segments(records, name)


def _lines(raw: bytes, name: str) -> Iterator[tuple[int, bytes]]:
    """(line number, line) of the lines that hold a record, read one at a time."""
    ctrl_z = 0  # the line of a Ctrl-Z seen: only blank lines may follow it
    for number, line in enumerate(io.BytesIO(raw), 1):
        line = line.strip(b" \t\r\n")
        if ctrl_z and line.strip(b"\x1a"):
            _fail(name, ctrl_z, "a Ctrl-Z (0x1A) before the end of the file")
        if line.endswith(b"\x1a"):
            ctrl_z = number
            line = line.rstrip(b"\x1a")
        if line:
            yield number, line


def _fail(name: str, number: int, message: str) -> NoReturn:
    raise ConfigError(f"image {name}: line {number}: {message}")


def _bytes(line: bytes, name: str, number: int) -> bytes:
    body = line[2:] if line[:1] in (b"S", b"s") else line[1:]
    if not _HEX.fullmatch(body):
        shown = line[:40].decode("ascii", "replace") + ("..." if len(line) > 40 else "")
        _fail(name, number, f"not a record of hexadecimal digit pairs: {shown!r}")
    return bytes.fromhex(body.decode("ascii"))


def _intel(lines: Iterator[tuple[int, bytes]], name: str) -> Iterator[tuple[int, bytes, int]]:
    base = 0  # from the last extended segment (type 02) or linear (type 04) address record
    for number, line in lines:
        if line[:1] != b":":
            _fail(name, number, "an Intel HEX record starts with ':'")
        record = _bytes(line, name, number)
        if len(record) < 5 or len(record) != record[0] + 5:
            _fail(name, number, f"holds {max(len(record) - 5, 0)} data bytes where its count "
                                f"says {record[0] if record else 0}")
        if sum(record) & 0xFF:
            _fail(name, number, "checksum does not match the record")
        kind, data = record[3], record[4:-1]
        if kind == 0:
            address = base + (record[1] << 8 | record[2])
            if address + len(data) > TOP:
                _fail(name, number, f"data at 0x{address:X} runs past 0xFFFFFFFF, the end of "
                                    "the 32-bit address space")
            yield address, data, number
        elif kind == 1:
            return
        elif kind in (2, 4):
            if len(data) != 2:
                _fail(name, number, f"an extended address record holds 2 bytes, not {len(data)}")
            base = (data[0] << 8 | data[1]) << (4 if kind == 2 else 16)
        elif kind not in (3, 5):  # 3, 5: the start address, no data
            _fail(name, number, f"unknown record type {kind:02X}")


_ADDRESS_BYTES = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "6": 3, "7": 4, "8": 3, "9": 2}


def _motorola(lines: Iterator[tuple[int, bytes]], name: str) -> Iterator[tuple[int, bytes, int]]:
    data_records = 0
    for number, line in lines:
        kind = chr(line[1]) if len(line) > 1 and line[:1] in (b"S", b"s") else ""
        if kind not in _ADDRESS_BYTES:
            _fail(name, number, "not an S-record of type S0-S3 or S5-S9")
        record = _bytes(line, name, number)
        width = _ADDRESS_BYTES[kind]
        if len(record) < width + 2 or len(record) != record[0] + 1:
            _fail(name, number, f"holds {max(len(record) - 1, 0)} bytes after its count, "
                                f"which says {record[0] if record else 0}")
        if sum(record) & 0xFF != 0xFF:
            _fail(name, number, "checksum does not match the record")
        address = int.from_bytes(record[1:1 + width], "big")
        data = record[1 + width:-1]
        if kind in "123":
            if address + len(data) > TOP:
                _fail(name, number, f"data at 0x{address:X} runs past 0xFFFFFFFF, the end of "
                                    "the 32-bit address space")
            data_records += 1
            yield address, data, number
        elif kind in "56":
            if address != data_records:
                _fail(name, number, f"S{kind} counts {address} data records, but "
                                    f"{data_records} come before it")
        elif kind in "789":
            return


def _segments(records: Iterator[tuple[int, bytes, int]], name: str) -> list[tuple[int, bytes]]:
    runs: list[Run] = []
    start = end = -1
    data = bytearray()
    first = last = 0
    for address, chunk, number in records:
        if address == end:
            data += chunk
            end += len(chunk)
            last = number
            continue
        if data:
            runs.append((start, data, first, last))
        start, data, first, last = address, bytearray(chunk), number, number
        end = address + len(chunk)
    if data:
        runs.append((start, data, first, last))
    runs.sort(key=lambda run: run[0])
    segments: list[tuple[int, bytearray]] = []
    previous: Run | None = None
    for run in runs:
        if previous is not None:
            end = previous[0] + len(previous[1])
            if run[0] < end:
                lines = (f" {previous[2]}" if previous[2] == previous[3]
                         else f"s {previous[2]}-{previous[3]}")
                _fail(name, run[2], f"data at 0x{run[0]:X} overlaps the data of line{lines} "
                                    f"(0x{previous[0]:X}-0x{end - 1:X})")
            if run[0] == end:
                segments[-1][1].extend(run[1])
                previous = run
                continue
        segments.append((run[0], run[1]))
        previous = run
    return [(start, bytes(data)) for start, data in segments]
