"""The application object: one session of the simulated tool.

The real tool is a separate program, so a recording survives whatever
becomes of the script's application object.  Here the session ends when the
object is dropped, and at the latest when the process exits; either way a
recording in progress is written first, with a ResourceWarning naming the
file.  The object the script holds is a thin front for the session, which
the recorder and the device module refer to; so nothing inside refers back
to the front, and dropping it ends the session at once, not at the next
garbage collection.
"""

import atexit
import logging
import operator
import os
import weakref
from typing import SupportsIndex

from . import clock as _clock
from . import config as _config
from . import drives
from . import faults as _faults
from .clock import Clock
from .device import Device, DeviceModule
from .drives import StrPath
from .errors import ApplicationEndedError, NoSuchObjectError, PathNotFoundError, StateError
from .operations import operation
from .recorder import Recorder, RecorderState

log = logging.getLogger("pyostrel")

# Sessions not yet ended, for the exit handler.
_open_sessions: "weakref.WeakSet[_Session]" = weakref.WeakSet()


class Ostrel:
    """Opens the project folder ``project_path`` (drive paths allowed).

    ``modal_mode`` and ``clear_device_list`` are accepted and kept as
    attributes; the sim has no window and always starts with an empty
    device list, which ``load_ocf_file`` fills.
    """

    def __init__(self, *, project_path: StrPath, modal_mode: bool = True,
                 clear_device_list: bool = False) -> None:
        _faults.opening()
        self._session = _Session(project_path)
        self.project_path = project_path
        self.modal_mode = modal_mode
        self.clear_device_list = clear_device_list

    def load_ocf_file(self, ocf_file: StrPath) -> None:
        """Load a configuration file; it replaces the device module of an earlier one."""
        self._session.load_ocf_file(ocf_file)

    def get_recorder_by_index(self, index: SupportsIndex) -> Recorder:
        return self._session.get_recorder_by_index(index)

    def get_module_by_index(self, index: SupportsIndex) -> DeviceModule:
        return self._session.get_module_by_index(index)

    def start_data_acquisition(self) -> None:
        """Start streaming the device's signals; an armed recorder begins recording."""
        self._session.start_data_acquisition()

    def stop_data_acquisition(self) -> None:
        """Stop streaming; a recording in progress ends and is written."""
        self._session.stop_data_acquisition()

    def exit(self, close_ostrel: bool = True) -> None:
        """End the application; a recording in progress is written out first.

        ``close_ostrel`` is accepted; with no separate tool process the sim
        ends either way.  Later calls do nothing.
        """
        self._session.exit()

    def __repr__(self) -> str:
        state = "ended" if self._session.ended else "running"
        return f"<pyostrel.Ostrel {self.project_path!s} {state}>"

    def __del__(self) -> None:
        try:
            session = self.__dict__.get("_session")  # None if __init__ failed
            if session is not None and not session.ended:
                session.abandon("the application object was dropped")
        except Exception:  # noqa: BLE001 - nothing may escape a finaliser
            pass


class _Session:
    """What the recorder and the device module see of their application (operations.Session)."""

    def __init__(self, project_path: StrPath) -> None:
        host = drives.map_path(project_path)
        if not os.path.isdir(host):
            what = "is not a folder" if os.path.exists(host) else "not found"
            raise PathNotFoundError(f"project folder {drives.describe(project_path)} {what}")
        self.project_path = project_path
        self.project_dir = os.path.abspath(host)
        self.clock = _clock.get_clock()
        self.started = self.clock.monotonic()
        self.ended = False
        self.acquiring = False
        self.module: Device | None = None
        self.recorder = Recorder(self)
        self.end_reason = ""
        # Host path -> identity of each recording file this application wrote.
        self.written: dict[str, tuple[int, ...]] = {}
        _open_sessions.add(self)
        log.info("application opened: project %s", drives.describe(project_path))

    @property
    def device_online(self) -> bool:
        return self.module is not None and self.module.online

    def load_ocf_file(self, ocf_file: StrPath) -> None:
        self.enter("load_ocf_file")
        if self.acquiring or self.recorder._state not in (RecorderState.STOPPED,
                                                          RecorderState.INTERRUPTED):
            raise StateError("cannot load a configuration file while data acquisition "
                             "runs or the recorder is started")
        # A faulty file leaves the current one loaded; files it names are in the project.
        config = _config.load(ocf_file, project=self.project_dir)
        if self.module is not None:
            self.module.replaced = True
        self.module = Device(self, config)
        self.device_back()
        log.info("configuration loaded: %s: device module %r, %d calibration objects, "
                 "%d signals", drives.describe(ocf_file), config.module_name,
                 len(config.calibrations), len(config.signals))
        _faults.declare(self, config.faults, repr(os.fspath(ocf_file)))

    def get_recorder_by_index(self, index: SupportsIndex) -> Recorder:
        self.enter("get_recorder_by_index")
        _check_index(index, "recorder", 1)
        return self.recorder

    def get_module_by_index(self, index: SupportsIndex) -> DeviceModule:
        self.enter("get_module_by_index")
        _check_index(index, "device module", 0 if self.module is None else 1)
        assert self.module is not None  # index 0 exists only once one is loaded
        return self.module.front

    def start_data_acquisition(self) -> None:
        self.enter("start_data_acquisition")
        if self.acquiring:
            return
        if self.module is None:
            raise StateError("no configuration file loaded; call load_ocf_file first")
        self.module.check_usable()  # must be online
        self.acquiring = True
        log.info("data acquisition started: device module %r", self.module.name)
        self.recorder._acquisition_started()

    def stop_data_acquisition(self) -> None:
        self.enter("stop_data_acquisition")
        if self.acquiring:
            assert self.module is not None  # acquisition needs one
            self.acquiring = False
            log.info("data acquisition stopped: device module %r", self.module.name)
            self.recorder._acquisition_stopped()

    def exit(self) -> None:
        if self.ended:
            return
        self.enter("exit")
        if self.ended:  # ended from outside just now
            return
        try:
            self.recorder._finish()
        finally:
            self._end("exit was called")

    def abandon(self, reason: str) -> None:
        """End a session whose script let go of it; writes what it was recording."""
        try:
            self.recorder._finish_abandoned(reason)
        finally:
            self._end(reason)

    def _end(self, reason: str) -> None:
        self.acquiring = False
        self.ended = True
        self.end_reason = reason
        _open_sessions.discard(self)
        _faults.forget(self)
        log.info("application ended (%s): project %s", reason, self.project_path)

    def check_alive(self) -> None:
        if self.ended:
            raise ApplicationEndedError(
                f"the application for project {self.project_path!s} has ended "
                f"({self.end_reason})")

    def device_back(self) -> None:
        self.recorder._device_back()

    def enter(self, site: str) -> None:
        """Start of operation ``site``: refused on an ended application, then the faults due."""
        self.check_alive()
        module = self.module
        if not _faults.ARMED and (module is None or not module.dropped):
            return
        for event in _faults.due_events(self, site):
            if event.kind == "device_offline":
                self._device_dropped(event.moment, event.reason)
            else:
                self._ended_from_outside(event.moment, event.reason)
        op = operation(site)
        if self.ended:
            if op.answers_when_ended:  # just now, and the call is one that still answers
                return
            self.check_alive()
        module = self.module
        if module is not None and module.dropped and op.needs_device:
            module.check_usable()
        error = _faults.due_error(self, site)
        if error is not None:
            raise error

    # -- events the faults layer finds due -----------------------------------

    def _device_dropped(self, moment: float, reason: str) -> None:
        """The device module went offline at ``moment``: acquisition and recording end then."""
        module = self.module
        assert module is not None  # the fault waits for one
        module.drop(reason)
        if self.acquiring:
            self.acquiring = False
            log.info("data acquisition stopped: device module %r went offline", module.name)
            self.recorder._interrupt(moment)

    def _ended_from_outside(self, moment: float, reason: str) -> None:
        """The tool was closed under the script: a recording in progress is written first."""
        try:
            self.recorder._finish(moment)
        finally:
            self._end(f"ended from outside: {reason}")

    # The names recorder.py and overwrite.py read; they go when those two use
    # the ones above.
    @property
    def _clock(self) -> Clock:
        return self.clock

    @property
    def _started(self) -> float:
        return self.started

    @property
    def _ended(self) -> bool:
        return self.ended

    @property
    def _acquiring(self) -> bool:
        return self.acquiring

    @property
    def _project_dir(self) -> str:
        return self.project_dir

    @property
    def _written(self) -> dict[str, tuple[int, ...]]:
        return self.written

    @property
    def _module(self) -> Device | None:
        return self.module

    @property
    def _recorder(self) -> Recorder:
        return self.recorder

    def _enter(self, site: str) -> None:
        self.enter(site)

    def _check_alive(self) -> None:
        self.check_alive()


def _check_index(index: SupportsIndex, what: str, count: int) -> None:
    try:
        number = operator.index(index)
    except TypeError:
        raise TypeError(f"{what} index must be an integer, not {type(index).__name__}") from None
    if not 0 <= number < count:
        have = "only index 0 exists" if count == 1 else "none is loaded yet (call load_ocf_file)"
        raise NoSuchObjectError(f"no {what} at index {index!r}: {have}")


@atexit.register
def _end_open_sessions() -> None:
    # Registered after logging's own exit handler, so it runs before that one.
    for session in list(_open_sessions):
        try:
            session.abandon("the process is exiting")
        except Exception:  # noqa: BLE001 - the others still get their turn
            log.exception("ending the application for project %s at exit failed",
                          session.project_path)
