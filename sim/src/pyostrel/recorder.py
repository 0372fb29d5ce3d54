"""The recorder: turns the device's streamed signals into MDF4 files.

States (``get_state()``, an ``IntEnum`` that compares equal to its code):

* 0 ``STOPPED``: nothing in progress.
* 1 ``ARMED``: ``start()`` was called while data acquisition is off; the
  recording begins when acquisition starts.
* 2 ``RECORDING``: samples are being captured.
* 3 ``INTERRUPTED``: the device module went offline during a recording
  (a fault, see ``pyostrel.faults``); what was captured until then has been
  written.  Back to 0 when the module is switched online again.
* 5 ``STOPPING``: ``stop()`` was called during a recording.  The recorder
  keeps capturing (post-trigger) until data acquisition stops, then writes
  the file and returns to 0.  It cannot start again in this state.

So the usual sequence, recorder ``start``, acquisition start, recorder
``stop``, a wait, acquisition stop, yields a file spanning the wait.  A
recording also ends, and is written, when acquisition stops while it runs,
when the application exits, when it is dropped and when the process exits.

A recording is never dropped: what would make its file impossible to write
is refused when the file is chosen, and if writing fails all the same, or is
interrupted (Ctrl-C), the recording goes to a recovery file that the error
names.  A process forked during a recording leaves it to its parent.
"""

import enum
import logging
import math
import os
import tempfile
import uuid
import warnings
from datetime import datetime
from typing import TYPE_CHECKING

import numpy as np

from . import drives, mdf, overwrite, waveform
from .errors import InvalidPathError, RecordingPathError, StateError

if TYPE_CHECKING:
    from .operations import Session as _Session
    from .model import Value
    from .device import Snapshot

log = logging.getLogger("pyostrel")

DEFAULT_FILE = "Recording.mf4"
# Longest file name Windows and the usual POSIX file systems take.
NAME_MAX = 255
# Where a recording goes when its own file cannot be written, after the
# project folder: "<temp>/ostrel-sim-recovered".
RECOVERY_FOLDER = "ostrel-sim-recovered"

# Samples closer than this to a calibration write already show its value;
# absorbs rounding between "start + k / rate" and the clock's own sums.
_TIME_TOLERANCE = 1e-9


class RecorderState(enum.IntEnum):
    STOPPED = 0
    ARMED = 1
    RECORDING = 2
    INTERRUPTED = 3
    STOPPING = 5


class _Span:
    """One recording in progress."""

    def __init__(self, start: float, wall_start: float, target: tuple[str, str],
                 base: "Snapshot") -> None:
        self.start = start
        self.wall_start = wall_start
        self.target = target  # (path as given, host path)
        self.base = base
        # A forked child inherits the span; only this process may write it.
        self.pid = os.getpid()


class Recorder:
    """The recorder a script holds; its session drives the :class:`RecorderCore` behind it."""

    def __init__(self, core: "RecorderCore") -> None:
        self._core = core

    def get_state(self) -> RecorderState:
        """Current state code; see the module docs.  Also works after ``exit``."""
        return self._core.get_state()

    def set_mdf_filename(self, path: drives.StrPath) -> None:
        """Choose the file of the next recording.

        Missing folders are created now; a file already there is replaced when
        the next recording is written, a recording that an application of
        this project folder wrote there first kept as ``NAME.1.mf4`` (the
        next free number).  A recording in progress keeps its file.
        """
        self._core.set_mdf_filename(path)

    def start(self) -> None:
        self._core.start()

    def stop(self) -> None:
        self._core.stop()

    def __repr__(self) -> str:
        return f"<Recorder {self._core.state.name}>"


class RecorderCore:
    """One session's recorder state: what the script's :class:`Recorder` and the session use."""

    def __init__(self, app: "_Session") -> None:
        self._app = app
        self._state = RecorderState.STOPPED
        self._target: tuple[str, str] | None = None
        self._span: _Span | None = None
        self.front = Recorder(self)

    @property
    def state(self) -> RecorderState:
        return self._state

    def get_state(self) -> RecorderState:
        if not self._app.ended:
            self._app.enter("recorder.get_state")
        return self._state

    def set_mdf_filename(self, path: drives.StrPath) -> None:
        self._app.enter("recorder.set_mdf_filename")
        self._target = (os.fspath(path), _recording_place(path))

    def start(self) -> None:
        self._app.enter("recorder.start")
        if self._state == RecorderState.STOPPING:
            raise StateError(
                "the recorder is still finishing the previous recording; stop "
                "data acquisition to write it before starting a new one")
        if self._state == RecorderState.STOPPED:
            self._state = RecorderState.ARMED
            if self._app.acquiring:
                self._begin()

    def stop(self) -> None:
        self._app.enter("recorder.stop")
        if self._state == RecorderState.ARMED:
            self._state = RecorderState.STOPPED
        elif self._state == RecorderState.RECORDING:
            self._state = RecorderState.STOPPING
            log.info("recording stop triggered: capture goes on until data acquisition stops")

    # -- driven by the application ---------------------------------------

    def acquisition_started(self) -> None:
        if self._state == RecorderState.ARMED:
            self._begin()

    def acquisition_stopped(self) -> None:
        self.finish()

    def interrupt(self, end: float) -> None:
        """The device dropped out at ``end``: a recording ends there and is written."""
        recording = self._span is not None
        try:
            self.finish(end)
        finally:
            if recording:
                self._state = RecorderState.INTERRUPTED

    def device_back(self) -> None:
        if self._state == RecorderState.INTERRUPTED:
            self._state = RecorderState.STOPPED

    def finish(self, end: float | None = None) -> str | None:
        """Write out the recording in progress, if any, ending it at ``end`` (default:
        now); the recorder ends up STOPPED."""
        span = self._span
        if span is None:
            if self._state in (RecorderState.ARMED, RecorderState.INTERRUPTED):
                self._state = RecorderState.STOPPED
            return None
        now = self._app.clock.monotonic()
        end = now if end is None else min(max(end, span.start), now)
        assert self._app.module is not None  # a recording needs one
        writes = self._app.module.end_journal()
        self._span = None
        self._state = RecorderState.STOPPED
        given, host = span.target
        if span.pid != os.getpid():
            log.info("recording %s not written: it belongs to the process that started it "
                     "(%d), this one was forked from it", drives.describe(given), span.pid)
            return None
        comment = (f"Simulated recording of device module {self._app.module.name!r} "
                   f"in project {self._app.project_path!s}")
        channels: list[mdf.Channel] | None = None
        try:
            channels = _sample(self._app, span, end, writes)
            written = overwrite.write(self._app, host, channels, span.wall_start, comment)
        except Exception as exc:  # noqa: BLE001 - whatever it was, keep the data
            if channels is None:
                raise
            reason = getattr(exc, "strerror", None) or f"{type(exc).__name__}: {exc}"
            kept, failures = self._recover(host, channels, span.wall_start, comment)
            message = f"cannot write the recording file {drives.describe(given)}: {reason}; "
            if kept is None:
                message += f"it could not be kept elsewhere either ({'; '.join(failures)})"
            else:
                message += f"the recording was kept as {kept!r}"
            log.error("%s", message)
            raise RecordingPathError(message) from exc
        except BaseException as exc:
            # Ctrl-C (or an exit) while sampling or writing: whether or not the
            # file took its name, keep the recording aside, then let it go on.
            if channels is None:
                channels = _sample(self._app, span, end, writes)
            kept, failures = self._recover(host, channels, span.wall_start, comment)
            message = (f"writing the recording file {drives.describe(given)} was interrupted "
                       f"({type(exc).__name__}); ")
            if kept is None:
                message += f"it could not be kept elsewhere either ({'; '.join(failures)})"
            else:
                message += f"the recording was kept as {kept!r}"
            log.error("%s", message)
            if hasattr(exc, "add_note"):  # 3.11+: the traceback names the file
                exc.add_note(message)
            raise
        log.info("recording written: %s, %d bytes, %.3f s, %d signals",
                 drives.describe(given), written.size, end - span.start, len(channels))
        written.announce(given)
        return host

    def _recover(self, host: str, channels: list[mdf.Channel], wall_start: float,
                 comment: str) -> tuple[str | None, list[str]]:
        stem = os.path.splitext(os.path.basename(host))[0][:160]
        name = (f"{stem}.recovered-{datetime.now():%Y%m%d-%H%M%S}-"
                f"{uuid.uuid4().hex[:6]}.mf4")
        failures: list[str] = []
        for folder in (self._app.project_dir,
                       os.path.join(tempfile.gettempdir(), RECOVERY_FOLDER)):
            place = os.path.join(folder, name)
            try:
                mdf.write(place, channels, wall_start, comment)
                return place, failures
            except Exception as exc:  # noqa: BLE001 - try the next place
                failures.append(f"{place!r}: {getattr(exc, 'strerror', None) or exc}")
        return None, failures

    def finish_abandoned(self, reason: str) -> None:
        """Write the recording of an application its script let go of; never raises."""
        span = self._span
        if span is None or span.pid != os.getpid():
            self.finish()  # a forked child's copy: dropped, not written
            return
        try:
            self.finish()
        except Exception as exc:  # noqa: BLE001 - the message names where it went
            notice = f"{reason} while recording: {exc}"
        else:
            notice = (f"{reason} while recording: the recording was written to "
                      f"{drives.describe(span.target[0])}")
        log.warning("%s", notice)
        try:
            warnings.warn(notice, ResourceWarning, stacklevel=4)
        except Exception:  # noqa: BLE001 - warnings turned into errors: logged already
            pass

    def _begin(self) -> None:
        mdf.prepare()
        module = self._app.module
        assert module is not None  # acquisition runs
        default = os.path.join(self._app.project_dir, DEFAULT_FILE)
        target = self._target or (default, default)
        if self._target is None:
            _check_writable(*target)
        clock = self._app.clock
        self._span = _Span(clock.monotonic(), clock.time(), target, module.begin_journal())
        self._state = RecorderState.RECORDING
        log.info("recording started: %s", drives.describe(target[0]))


def _recording_place(path: drives.StrPath) -> str:
    """The host path of recording file ``path``, refused now if it could not be written."""
    try:
        host = os.path.abspath(drives.map_path(path))
    except InvalidPathError as exc:
        raise RecordingPathError(f"recording file: {exc}") from None
    where = drives.describe(path)
    drive = drives.drive_folder(path)
    if drive is not None and not os.path.isdir(drive):
        raise RecordingPathError(
            f"recording file {where}: drive {os.path.basename(drive)}: is not mapped "
            f"(no folder {drive!r})")
    name = os.path.basename(host)
    for units, what, length in (("characters", "the bench PC", len(name.encode("utf-16-le")) // 2),
                                ("bytes", "this host's file system", len(os.fsencode(name)))):
        if length > NAME_MAX:
            raise RecordingPathError(
                f"recording file {where}: the name is too long for {what} "
                f"({length} {units}, at most {NAME_MAX})")
    _check_writable(path, host)
    return host


def _check_writable(path: drives.StrPath, host: str) -> None:
    where = drives.describe(path)
    if os.path.isdir(host):
        raise RecordingPathError(f"recording file {where} is an existing folder")
    folder = os.path.dirname(host)
    try:
        os.makedirs(folder, exist_ok=True)
        fd, probe = tempfile.mkstemp(prefix=".ostrel-probe-", dir=folder)
        os.close(fd)
        os.remove(probe)
    except OSError as exc:
        raise RecordingPathError(
            f"cannot write the recording file {where}: {exc.strerror or exc}") from exc


def _sample(app: "_Session", span: _Span, end: float,
            writes: list[tuple[float, str, "Value"]]) -> list[mdf.Channel]:
    """Every signal sampled at its rate from the span's start to ``end``."""
    module = app.module
    assert module is not None
    signals = module.config.signals
    waveforms = {s.name: s.waveform for s in signals}
    duration = max(0.0, end - span.start)
    channels: list[mdf.Channel] = []
    for sig in signals:
        count = int(math.floor(duration * sig.rate + 1e-6)) + 1
        rel = np.arange(count) / sig.rate
        moments = span.start + rel
        device_time = moments - app.started
        samples = np.empty(count)
        values = dict(span.base)
        first = 0
        ends: list[tuple[float, str | None, Value | None]] = [*writes, (math.inf, None, None)]
        for when, name, value in ends:
            stop = int(np.searchsorted(moments, when - _TIME_TOLERANCE, side="left"))
            if stop > first:
                samples[first:stop] = waveform.evaluate(
                    sig.waveform, device_time[first:stop],
                    module.snapshot(values), waveforms)
                first = stop
            if name is not None and value is not None:
                values[name] = value
        channels.append((sig, rel, samples))
    return channels
