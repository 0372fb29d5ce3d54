"""No recording overwritten unseen.

When a recording is written over a file that an application of the same
project folder wrote earlier in this process, the earlier one is kept beside
it under the next free number (``run.mf4`` -> ``run.1.mf4``) and a
RecordingOverwriteWarning says so; the file at the chosen path is always the
newest recording.  What was written is recorded per project folder, not per
application, so a new application of the project (as ``ostrel``'s close and
reopen makes) keeps the recordings of the one before.  Any other file is
replaced as before, and the log says so.
"""

import inspect
import logging
import os
import re
import shutil
import warnings
from types import FrameType
from typing import TYPE_CHECKING

from . import drives, mdf
from . import faults as _faults
from .errors import RecordingOverwriteWarning

if TYPE_CHECKING:
    from .operations import Session as _Session

log = logging.getLogger("pyostrel")

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__)) + os.sep

# Project folder -> {host path: identity} of each recording file written by
# an application of that folder in this process.
_written_by_project: dict[str, dict[str, tuple[int, ...]]] = {}


def written_from(project_dir: str) -> dict[str, tuple[int, ...]]:
    """The recording files that applications of ``project_dir`` wrote, shared by all of them."""
    key = os.path.normcase(os.path.realpath(project_dir))
    return _written_by_project.setdefault(key, {})


class Written:
    """What writing one recording did: its size, and to the file that was there before."""

    def __init__(self, size: int, kept: str | None, replaced_other: bool) -> None:
        self.size = size
        self.kept = kept
        self.replaced_other = replaced_other

    def announce(self, given: str) -> None:
        """Log (and for a kept recording, warn) what became of the file that was there."""
        if self.replaced_other:
            log.info("recording %s replaced a file that no application of this project "
                     "wrote; that file was not kept", drives.describe(given))
        if self.kept is None:
            return
        message = (f"recording {drives.describe(given)} was written over a recording that an "
                   f"application of this project made earlier; the earlier one was kept as "
                   f"{self.kept!r}")
        log.warning("%s", message)
        warnings.warn(message, RecordingOverwriteWarning, stacklevel=_caller_level())


def write(session: "_Session", host: str, channels: list[mdf.Channel], wall_start: float,
          comment: str) -> Written:
    """Write a recording to ``host``, first keeping aside an earlier one that an
    application of ``session``'s project folder wrote there."""
    there = _identity(host)
    # normcase: on Windows RUN.mf4 is the file run.mf4 names.
    replaced_other = there is not None and session.written.get(os.path.normcase(host)) != there
    kept = _keep_aside(host) if there is not None and not replaced_other else None
    try:
        _faults.recording_write(session, host)
        size = mdf.write(host, channels, wall_start, comment)
    except BaseException:
        # An interrupt may come after the new file took the name: then the
        # numbered name is the only one left of the earlier recording.
        if kept is not None and _identity(host) == there:
            os.remove(kept)
        raise
    identity = _identity(host)
    if identity is not None:
        session.written[os.path.normcase(host)] = identity
    return Written(size, kept, replaced_other)


def _identity(path: str) -> tuple[int, ...] | None:
    """What tells one file from another at ``path`` (None: no file there)."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def _keep_aside(host: str) -> str:
    """Give the file at ``host`` a second name, the next free ``stem.N.ext``; returns it.

    A hard link, so the file at ``host`` stays until the new recording
    replaces it in one step; a copy where the file system has no links.
    """
    folder, name = os.path.split(host)
    stem, ext = os.path.splitext(name)
    taken = re.compile(re.escape(stem) + r"\.(\d+)" + re.escape(ext) + "$")
    number = 1 + max((int(m.group(1)) for m in map(taken.match, os.listdir(folder)) if m),
                     default=0)
    while True:
        kept = os.path.join(folder, f"{stem}.{number}{ext}")
        try:
            os.link(host, kept)
            return kept
        except FileExistsError:
            number += 1
        except OSError:
            try:
                with open(host, "rb") as src, open(kept, "xb") as dst:
                    shutil.copyfileobj(src, dst)
            except FileExistsError:
                number += 1
                continue
            except BaseException:
                os.remove(kept)  # a part of the copy
                raise
            shutil.copystat(host, kept)
            return kept


def _caller_level() -> int:
    """The stack level of the first frame outside this package, for warnings.warn."""
    level = 1
    here = inspect.currentframe()
    frame: FrameType | None = here.f_back if here is not None else None
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE_DIR):
        frame, level = frame.f_back, level + 1
    return level
