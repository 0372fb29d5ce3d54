"""Calibration images: Intel HEX and S-record files as writers leave them, and hostile ones."""

import pytest

import pyostrel
from pyostrel import image


def ihex(kind, address, data=b""):
    record = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + data
    return ":" + (record + bytes([-sum(record) & 0xFF])).hex().upper()


def srec(kind, address, data=b""):
    width = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "6": 3, "7": 4, "8": 3, "9": 2}[kind]
    body = address.to_bytes(width, "big") + data
    record = bytes([len(body) + 1]) + body
    return f"S{kind}" + (record + bytes([~sum(record) & 0xFF])).hex().upper()


EOF = ihex(1, 0)
DATA = ihex(0, 0x10, bytes([1, 2, 3, 4]))
ONE_TO_FOUR = bytes([1, 2, 3, 4])


def lines(*records, end="\n"):
    return end.join(records) + end


@pytest.mark.parametrize("text, segments", [
    (lines(DATA, EOF, "\x1a"), [(0x10, ONE_TO_FOUR)]),                    # Ctrl-Z on its own line
    (lines(DATA, EOF + "\x1a"), [(0x10, ONE_TO_FOUR)]),                    # right after the end
    (lines("", DATA, "", "   ", EOF, ""), [(0x10, ONE_TO_FOUR)]),             # blank lines
    (lines(DATA, ihex(0, 0x14, b"\5"), EOF, end="\r\n"), [(0x10, ONE_TO_FOUR + b"\5")]),
    (lines(ihex(4, 0, b"\x80\0"), DATA, EOF), [(0x80000010, ONE_TO_FOUR)]),
    (lines(ihex(2, 0, b"\x10\0"), DATA, EOF), [(0x10010, ONE_TO_FOUR)]),
    (lines(ihex(2, 0, b"\xf0\0"), ihex(4, 0, b"\0\1"), DATA), [(0x10010, ONE_TO_FOUR)]),
    (lines(DATA, EOF, ":ZZ not read after the end"), [(0x10, ONE_TO_FOUR)]),
    (lines(srec("0", 0, b"hdr"), srec("1", 0x10, b"\1\2"), srec("3", 0x12, b"\3"), srec("5", 2),
           srec("9", 0)), [(0x10, b"\1\2\3")]),
    (lines(srec("3", 0xFFFFFFFC, ONE_TO_FOUR)), [(0xFFFFFFFC, ONE_TO_FOUR)]),
], ids=["ctrl-z line", "ctrl-z after end", "blank lines", "crlf, joined", "linear address",
        "segment address", "the last extended address wins", "stops at the end record",
        "s-records counted", "s3 up to the top"])
def test_images_as_writers_leave_them(tmp_path, text, segments):
    path = tmp_path / "dev.hex"
    path.write_bytes(text.encode("ascii"))
    img = image.load(str(path), "dev.hex")
    for address, data in segments:
        assert img.read(address, len(data)) == data
    assert not img.contains(segments[-1][0] + len(segments[-1][1]))


@pytest.mark.parametrize("text, message", [
    (lines(DATA, ":1000G0"), "line 2: not a record of hexadecimal digit pairs: ':1000G0'"),
    (lines(DATA, DATA[:-2] + "00"), "line 2: checksum does not match the record"),
    (lines(":0500100001020304F2"), "line 1: holds 4 data bytes where its count says 5"),
    (lines(DATA, "\x1a", EOF), "line 2: a Ctrl-Z (0x1A) before the end of the file"),
    (lines(ihex(4, 0, b"\xff\xff"), ihex(0, 0xFFFE, b"\1\2\3")),
     "line 2: data at 0xFFFFFFFE runs past 0xFFFFFFFF"),
    (lines(DATA, ihex(0, 0x12, b"\x09")), "line 2: data at 0x12 overlaps the data of line 1 (0x10-0x13)"),
    (lines(ihex(0, 0x20, b"\1"), ihex(0, 0x21, b"\1"), ihex(0, 0x10, b"\1" * 17)),
     "line 1: data at 0x20 overlaps the data of line 3 (0x10-0x20)"),
    (lines(ihex(6, 0, b"\0")), "line 1: unknown record type 06"),
    (lines(srec("3", 0xFFFFFFFE, b"\1\2\3")), "line 1: data at 0xFFFFFFFE runs past 0xFFFFFFFF"),
    (lines(srec("1", 0x10, b"\1"), srec("5", 3)), "line 2: S5 counts 3 data records, but 1 come before it"),
    (lines(srec("1", 0x10, b"\1"), srec("6", 0)), "line 2: S6 counts 0 data records, but 1 come before it"),
    (lines(srec("1", 0x10, b"\1"), "S4030000FC"), "line 2: not an S-record of type S0-S3 or S5-S9"),
    (lines(srec("1", 0x10, b"\1\2"), srec("1", 0x11, b"\3")), "line 2: data at 0x11 overlaps"),
    ("\n\n", "holds no records"),
    ("garbage\n", "neither Intel HEX"),
], ids=["not hex", "checksum", "count", "ctrl-z inside", "past 4 GiB (linear)", "overlap",
        "overlap of a later record", "unknown type", "s3 past 4 GiB", "s5 count", "s6 count",
        "s4", "s-record overlap", "empty", "neither"])
def test_hostile_images_name_the_line(tmp_path, text, message):
    path = tmp_path / "dev.hex"
    path.write_bytes(text.encode("latin-1"))
    with pytest.raises(pyostrel.ConfigError) as err:
        image.load(str(path), "dev.hex")
    assert str(err.value).startswith("image dev.hex: ")
    assert message in str(err.value)
