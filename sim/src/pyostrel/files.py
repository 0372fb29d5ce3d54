"""Reading a whole input file within a size bound: configurations, descriptions, images.

One place refuses what is not a regular file (a FIFO is refused, not waited
on) and reads at most one byte past the bound, so a file that grows while it
is read cannot take more memory than the bound allows.
"""

from __future__ import annotations

import os
import stat
from typing import BinaryIO

from .errors import ConfigError


class Missing(ConfigError):
    """The file does not exist; callers that name it their own way catch this."""


def read_bounded(path: str, name: str, limit: int, too_large: str,
                 what: str = "a file") -> bytes:
    """The bytes of the regular file at host ``path``; messages start with ``name``.

    More than ``limit`` bytes raise ConfigError ending in ``too_large``; a
    folder is refused as "not ``what``".
    """
    if os.path.isdir(path):  # Windows cannot open a folder to ask
        raise ConfigError(f"{name}: is a folder, not {what}")
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0))
    except FileNotFoundError:
        raise Missing(f"{name}: not found") from None
    except OSError as exc:
        raise ConfigError(f"{name}: cannot be read ({exc.strerror or exc})") from None
    with open(fd, "rb", closefd=True) as fh:
        info = os.fstat(fd)
        if stat.S_ISDIR(info.st_mode):  # became one since
            raise ConfigError(f"{name}: is a folder, not {what}")
        if not stat.S_ISREG(info.st_mode):
            raise ConfigError(f"{name}: is not a regular file (a device, FIFO or socket)")
        raw = _read_up_to(fh, min(info.st_size, limit) + 1, limit + 1)
    if len(raw) > limit:
        raise ConfigError(f"{name}: {too_large}")
    return raw


def _read_up_to(fh: BinaryIO, first: int, most: int) -> bytes:
    """At most ``most`` bytes: ``first`` (the size stat gave) at once, then what the file
    grew by.  A read of the bound itself would make a buffer of the bound's size."""
    data = fh.read(first)
    if len(data) < first or len(data) >= most:
        return data
    parts = [data]
    total = len(data)
    while total < most:
        more = fh.read(min(1 << 20, most - total))
        if not more:
            break
        parts.append(more)
        total += len(more)
    return b"".join(parts)
