"""The recorder: turns the device's streamed signals into MDF4 files.

States (``get_state()``, an ``IntEnum`` that compares equal to its code):

* 0 ``STOPPED``: nothing in progress.
* 1 ``ARMED``: ``start()`` was called while data acquisition is off; the
  recording begins when acquisition starts.
* 2 ``RECORDING``: samples are being captured.
* 5 ``STOPPING``: ``stop()`` was called during a recording.  The recorder
  keeps capturing (post-trigger) until data acquisition stops, then writes
  the file and returns to 0.  It cannot start again in this state.

So the usual sequence, recorder ``start``, acquisition start, recorder
``stop``, a wait, acquisition stop, yields a file spanning the wait.  A
recording also ends, and is written, when acquisition stops while it runs
and when the application exits.
"""

import enum
import math
import os
import tempfile

import numpy as np

from . import drives, mdf, waveform
from .errors import RecordingPathError, StateError

DEFAULT_FILE = "Recording.mf4"

# Samples closer than this to a calibration write already show its value;
# absorbs rounding between "start + k / rate" and the clock's own sums.
_TIME_TOLERANCE = 1e-9


class RecorderState(enum.IntEnum):
    STOPPED = 0
    ARMED = 1
    RECORDING = 2
    STOPPING = 5


class _Span:
    """One recording in progress."""

    def __init__(self, start, wall_start, target, base):
        self.start = start
        self.wall_start = wall_start
        self.target = target  # (path as given, host path)
        self.base = base


class Recorder:
    def __init__(self, app):
        self._app = app
        self._state = RecorderState.STOPPED
        self._target = None
        self._span = None

    def get_state(self):
        """Current state code; see the module docs.  Also works after ``exit``."""
        return self._state

    def set_mdf_filename(self, path):
        """Choose the file of the next recording.

        Missing folders are created now; a file already there is replaced when
        the next recording is written.  A recording in progress keeps its file.
        """
        self._app._check_alive()
        host = os.path.abspath(drives.map_path(path))
        _check_writable(path, host)
        self._target = (os.fspath(path), host)

    def start(self):
        self._app._check_alive()
        if self._state == RecorderState.STOPPING:
            raise StateError(
                "the recorder is still finishing the previous recording; stop "
                "data acquisition to write it before starting a new one")
        if self._state == RecorderState.STOPPED:
            self._state = RecorderState.ARMED
            if self._app._acquiring:
                self._begin()

    def stop(self):
        self._app._check_alive()
        if self._state == RecorderState.ARMED:
            self._state = RecorderState.STOPPED
        elif self._state == RecorderState.RECORDING:
            self._state = RecorderState.STOPPING

    def __repr__(self):
        return f"<Recorder {self._state.name}>"

    # -- driven by the application ---------------------------------------

    def _acquisition_started(self):
        if self._state == RecorderState.ARMED:
            self._begin()

    def _acquisition_stopped(self):
        self._finish()

    def _finish(self):
        """Write out the recording in progress, if any; the recorder ends up STOPPED."""
        span = self._span
        if span is None:
            if self._state == RecorderState.ARMED:
                self._state = RecorderState.STOPPED
            return None
        end = self._app._clock.monotonic()
        writes = self._app._module._end_journal()
        self._span = None
        self._state = RecorderState.STOPPED
        channels = _sample(self._app, span, end, writes)
        comment = (f"Simulated recording of device module {self._app._module.name!r} "
                   f"in project {self._app.project_path!s}")
        return mdf.write(span.target[1], channels, span.wall_start, comment)

    def _begin(self):
        module = self._app._module
        target = self._target or (DEFAULT_FILE, os.path.join(self._app._project_dir, DEFAULT_FILE))
        if self._target is None:
            _check_writable(*target)
        clock = self._app._clock
        self._span = _Span(clock.monotonic(), clock.time(), target, module._begin_journal())
        self._state = RecorderState.RECORDING


def _check_writable(path, host):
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


def _sample(app, span, end, writes):
    """Every signal sampled at its rate from the span's start to ``end``."""
    module = app._module
    signals = module._config.signals
    waveforms = {s.name: s.waveform for s in signals}
    duration = max(0.0, end - span.start)
    channels = []
    for sig in signals:
        count = int(math.floor(duration * sig.rate + 1e-6)) + 1
        rel = np.arange(count) / sig.rate
        moments = span.start + rel
        device_time = moments - app._started
        samples = np.empty(count)
        values = dict(span.base)
        first = 0
        for when, name, value in writes + [(math.inf, None, None)]:
            stop = int(np.searchsorted(moments, when - _TIME_TOLERANCE, side="left"))
            if stop > first:
                samples[first:stop] = waveform.evaluate(
                    sig.waveform, device_time[first:stop],
                    module._snapshot(values), waveforms)
                first = stop
            if name is not None:
                values[name] = value
        channels.append((sig, rel, samples))
    return channels
