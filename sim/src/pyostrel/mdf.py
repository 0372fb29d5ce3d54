"""Writing recordings as MDF4 files and reading them back.

asammdf is imported on first use: importing the tool's package should stay
quick for scripts that never record.
"""

import io
import os
import re
import uuid
from datetime import datetime, timezone
from typing import TYPE_CHECKING, Any

import numpy.typing as npt

from . import drives

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer

    from .model import FloatArray, SignalSpec

# A signal's samples for a recording: (signal, timestamps, samples).
Channel = tuple["SignalSpec", "FloatArray", "FloatArray"]
# A channel read back: (timestamps, samples, unit).
ReadChannel = tuple[npt.NDArray[Any], npt.NDArray[Any], str]

# An unfinished file is named so that no "*.mf4" pattern matches it, has a
# fixed-length name whatever the target's length, and carries the writer's
# process id so that a later write can tell a dead writer's leftover from a
# write in progress.
_PARTIAL = re.compile(r"^\.~ostrel-(\d+)-[0-9a-f]{12}\.partial$")
# Its head stays zeros until the rest is on disk: an MDF reader looks for the
# file identification there, so a file cut off by a killed process is never
# taken for a recording.
_HEAD = 64
# Partial files this process is writing now (a thread may be writing one).
_writing: set[str] = set()


def prepare() -> None:
    """Import asammdf now: a recording may have to be written at interpreter
    exit, when importing it fails (it sets up thread pools)."""
    import asammdf  # noqa: F401


def write(host_path: str, channels: list[Channel], wall_start: float, comment: str = "") -> int:
    """Write ``channels`` [(SignalSpec, timestamps, samples), ...] to ``host_path``.

    One channel group per sample rate.  The file is written beside the target
    and moved over it, so an existing file is replaced in one step and stays
    as it was if the write fails.  Returns the file's size in bytes.
    """
    from asammdf import MDF, Signal

    mdf = MDF(version="4.10")
    try:
        mdf.header.start_time = datetime.fromtimestamp(wall_start, timezone.utc)
        mdf.header.comment = comment
        groups: dict[float, list[Signal]] = {}
        for spec, timestamps, samples in channels:
            groups.setdefault(spec.rate, []).append(
                Signal(samples, timestamps, name=spec.name, unit=spec.unit,
                       comment=spec.description))
        for rate, signals in groups.items():
            mdf.append(signals, comment=f"{rate:g} Hz raster")

        folder = os.path.dirname(host_path)
        os.makedirs(folder, exist_ok=True)
        remove_stale_partials(folder)
        partial = os.path.join(folder, f".~ostrel-{os.getpid()}-{uuid.uuid4().hex[:12]}.partial")
        _writing.add(partial)
        try:
            # Not mkstemp: its private mode would stick to the finished file.
            with _HiddenHead(partial) as fh:
                # A file object: asammdf keeps its name (a path would get ".mf4").
                mdf.save(fh, overwrite=True)
                fh.reveal()
                size = fh.tell()
            os.replace(partial, host_path)
        finally:
            _writing.discard(partial)
            if os.path.exists(partial):
                os.remove(partial)
    finally:
        mdf.close()
    return size


def remove_stale_partials(folder: str) -> None:
    """Remove the unfinished files that writers no longer running left in ``folder``."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        match = _PARTIAL.match(name)
        path = os.path.join(folder, name)
        if match and path not in _writing and not _running(int(match.group(1))):
            try:
                os.remove(path)
            except OSError:
                pass


def _running(pid: int) -> bool:
    if pid == os.getpid():
        return False  # not in _writing: left by an earlier process with this id
    if os.name == "nt":
        return _windows_process_running(pid)  # os.kill(pid, 0) would end it there
    try:
        os.kill(pid, 0)
    except (ProcessLookupError, OverflowError):  # OverflowError: no process has such an id
        return False
    except OSError:
        return True  # exists, owned by someone else
    return True


def _windows_process_running(pid: int) -> bool:
    import ctypes
    from ctypes import wintypes

    if pid > 0xFFFFFFFF:
        return False  # no process has such an id; ctypes would truncate it
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
    kernel32.OpenProcess.restype = wintypes.HANDLE
    kernel32.OpenProcess.argtypes = (wintypes.DWORD, wintypes.BOOL, wintypes.DWORD)
    kernel32.WaitForSingleObject.argtypes = (wintypes.HANDLE, wintypes.DWORD)
    kernel32.CloseHandle.argtypes = (wintypes.HANDLE,)
    query_limited_information, synchronize = 0x1000, 0x00100000
    handle = kernel32.OpenProcess(query_limited_information | synchronize, False, pid)
    if not handle:
        # No such process is ERROR_INVALID_PARAMETER; anything else (access
        # denied: another user's process) may be a writer, so keep its file.
        error: int = ctypes.get_last_error()  # type: ignore[attr-defined]
        return error != 87
    try:
        # An ended process stays openable while someone holds a handle to it;
        # it is signalled once it has ended.
        wait_timeout = 0x102
        return bool(kernel32.WaitForSingleObject(handle, 0) == wait_timeout)
    finally:
        kernel32.CloseHandle(handle)


class _HiddenHead(io.BufferedRandom):
    """A new file whose first bytes read as zeros until ``reveal()``."""

    def __init__(self, path: str) -> None:
        super().__init__(io.FileIO(path, "w+"))
        self._head = bytearray(_HEAD)

    def write(self, data: "ReadableBuffer") -> int:
        data = memoryview(data).cast("B")
        at = self.tell()
        if at < _HEAD:
            n = min(_HEAD - at, len(data))
            self._head[at:at + n] = data[:n]
            super().write(bytes(n))
            super().write(data[n:])
        else:
            super().write(data)
        return len(data)

    def reveal(self) -> None:
        end = self.seek(0, io.SEEK_END)
        self.flush()  # the body reaches the file before the head says "MDF"
        self.seek(0)
        super().write(bytes(self._head[:min(_HEAD, end)]))
        self.seek(end)
        self.flush()


def read(path: drives.StrPath) -> dict[str, ReadChannel]:
    """Channels of a recording as {name: (timestamps, samples, unit)}."""
    from asammdf import MDF

    with MDF(drives.map_path(path)) as mdf:
        return {sig.name: (sig.timestamps, sig.samples, sig.unit)
                for sig in mdf.iter_channels()}


def summarize(path: drives.StrPath) -> str:
    """One line naming each channel of a recording with its sample count and unit."""
    channels = read(path)
    name = os.path.basename(drives.map_path(path))
    if not channels:
        return f"{name}: no channels"
    ends = [ts[-1] for ts, _, _ in channels.values() if len(ts)]
    starts = [ts[0] for ts, _, _ in channels.values() if len(ts)]
    span = (max(ends) - min(starts)) if ends else 0.0
    parts = [f"{channel} {len(samples)} [{unit}]" if unit else f"{channel} {len(samples)}"
             for channel, (_, samples, unit) in channels.items()]
    count = f"{len(channels)} channel{'' if len(channels) == 1 else 's'}"
    return (f"{name}: {count}, "
            f"{span:.2f} s: " + ", ".join(parts))
