"""The calibration data image: what an Intel HEX or Motorola S-record file holds, by address."""

from __future__ import annotations

import bisect

from . import hexfile
from .files import read_bounded

MAX_FILE_BYTES = 256 << 20


class Image:
    """Memory contents by address: sorted, non-overlapping segments."""

    def __init__(self, name: str, segments: list[tuple[int, bytes]]) -> None:
        self.name = name
        self._starts = [start for start, _ in segments]
        self._data = [data for _, data in segments]

    def contains(self, address: int, size: int = 1) -> bool:
        i = bisect.bisect_right(self._starts, address) - 1
        return i >= 0 and address + size <= self._starts[i] + len(self._data[i])

    def read(self, address: int, size: int) -> bytes | None:
        """``size`` bytes at ``address``, or None where the image holds no data."""
        i = bisect.bisect_right(self._starts, address) - 1
        if i < 0:
            return None
        offset = address - self._starts[i]
        data = self._data[i]
        if offset + size > len(data):
            return None
        return data[offset:offset + size]

    def segments(self) -> list[tuple[int, bytes]]:
        """(start, data) of each segment, in address order."""
        return list(zip(self._starts, self._data))

    def span(self) -> str:
        if not self._starts:
            return "no data"
        return ", ".join(f"0x{s:X}-0x{s + len(d) - 1:X}"
                         for s, d in zip(self._starts[:4], self._data[:4])) + (
            f" and {len(self._starts) - 4} more segments" if len(self._starts) > 4 else "")


def load(path: str, name: str) -> Image:
    """Read the image at host ``path``; ``name`` is how messages show it."""
    raw = read_bounded(path, f"image {name}", MAX_FILE_BYTES,
                       f"larger than {MAX_FILE_BYTES >> 20} MiB", "an image file")
    segments = hexfile.read(raw, name)
    return Image(name, segments)
