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
from . import overwrite
from .device import DeviceModule
from .drives import StrPath
from .errors import ApplicationEndedError, NoSuchObjectError, PathNotFoundError, StateError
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
        state = "ended" if self._session._ended else "running"
        return f"<pyostrel.Ostrel {self.project_path!s} {state}>"

    def __del__(self) -> None:
        try:
            session = self.__dict__.get("_session")  # None if __init__ failed
            if session is not None and not session._ended:
                session._abandon("the application object was dropped")
        except Exception:  # noqa: BLE001 - nothing may escape a finaliser
            pass


class _Session:
    """What the recorder and the device module see of their application."""

    def __init__(self, project_path: StrPath) -> None:
        host = drives.map_path(project_path)
        if not os.path.isdir(host):
            what = "is not a folder" if os.path.exists(host) else "not found"
            raise PathNotFoundError(f"project folder {drives.describe(project_path)} {what}")
        self.project_path = project_path
        self._project_dir = os.path.abspath(host)
        self._clock = _clock.get_clock()
        self._started = self._clock.monotonic()
        self._ended = False
        self._acquiring = False
        self._module: DeviceModule | None = None
        self._recorder = Recorder(self)
        self._end_reason = ""
        # Host path -> identity of each recording file written from this project folder.
        self._written = overwrite.written_from(self._project_dir)
        _open_sessions.add(self)
        log.info("application opened: project %s", drives.describe(project_path))

    def load_ocf_file(self, ocf_file: StrPath) -> None:
        self._enter("load_ocf_file")
        if self._acquiring or self._recorder._state not in (RecorderState.STOPPED,
                                                            RecorderState.INTERRUPTED):
            raise StateError("cannot load a configuration file while data acquisition "
                             "runs or the recorder is started")
        # A faulty file leaves the current one loaded; files it names are in the project.
        config = _config.load(ocf_file, project=self._project_dir)
        if self._module is not None:
            self._module._replaced = True
        self._module = DeviceModule(self, config)
        self._recorder._device_back()
        log.info("configuration loaded: %s: device module %r, %d calibration objects, "
                 "%d signals", drives.describe(ocf_file), config.module_name,
                 len(config.calibrations), len(config.signals))
        _faults.declare(self, config.faults, repr(os.fspath(ocf_file)))

    def get_recorder_by_index(self, index: SupportsIndex) -> Recorder:
        self._enter("get_recorder_by_index")
        _check_index(index, "recorder", 1)
        return self._recorder

    def get_module_by_index(self, index: SupportsIndex) -> DeviceModule:
        self._enter("get_module_by_index")
        _check_index(index, "device module", 0 if self._module is None else 1)
        assert self._module is not None  # index 0 exists only once one is loaded
        return self._module

    def start_data_acquisition(self) -> None:
        self._enter("start_data_acquisition")
        if self._acquiring:
            return
        if self._module is None:
            raise StateError("no configuration file loaded; call load_ocf_file first")
        self._module._check_usable()  # must be online
        self._acquiring = True
        log.info("data acquisition started: device module %r", self._module.name)
        self._recorder._acquisition_started()

    def stop_data_acquisition(self) -> None:
        self._enter("stop_data_acquisition")
        if self._acquiring:
            assert self._module is not None  # acquisition needs one
            self._acquiring = False
            log.info("data acquisition stopped: device module %r", self._module.name)
            self._recorder._acquisition_stopped()

    def exit(self) -> None:
        if self._ended:
            return
        self._enter("exit")
        if self._ended:  # ended from outside just now
            return
        try:
            self._recorder._finish()
        finally:
            self._end("exit was called")

    def _abandon(self, reason: str) -> None:
        """End a session whose script let go of it; writes what it was recording."""
        try:
            self._recorder._finish_abandoned(reason)
        finally:
            self._end(reason)

    def _end(self, reason: str) -> None:
        self._acquiring = False
        self._ended = True
        self._end_reason = reason
        _open_sessions.discard(self)
        _faults.forget(self)
        log.info("application ended (%s): project %s", reason, self.project_path)

    def _check_alive(self) -> None:
        if self._ended:
            raise ApplicationEndedError(
                f"the application for project {self.project_path!s} has ended "
                f"({self._end_reason})")

    def _enter(self, site: str) -> None:
        """Start of operation ``site``: refused on an ended application, then the faults due."""
        self._check_alive()
        module = self._module
        if not _faults.ARMED and (module is None or not module._dropped):
            return
        _faults.events(self, site)
        if self._ended:  # just now, and the call is one that still answers
            return
        module = self._module
        if module is not None and module._dropped and site.startswith(_DEVICE_CALLS):
            module._check_usable()
        _faults.call_site(self, site)

    # -- faults with state ---------------------------------------------------

    def _device_dropped(self, moment: float, reason: str) -> None:
        """The device module went offline at ``moment``: acquisition and recording end then."""
        module = self._module
        assert module is not None  # the fault waits for one
        module._drop(reason)
        if self._acquiring:
            self._acquiring = False
            log.info("data acquisition stopped: device module %r went offline", module.name)
            self._recorder._interrupt(moment)

    def _ended_from_outside(self, moment: float, reason: str) -> None:
        """The tool was closed under the script: a recording in progress is written first."""
        try:
            self._recorder._finish(moment)
        finally:
            self._end(f"ended from outside: {reason}")


# Calls (site prefixes) that need the device module, so fail while a fault
# keeps it offline.
_DEVICE_CALLS = ("start_data_acquisition", "stop_data_acquisition", "recorder.set_mdf_filename",
                 "recorder.start", "recorder.stop", "get_calibration_object", "read:", "write:")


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
            session._abandon("the process is exiting")
        except Exception:  # noqa: BLE001 - the others still get their turn
            log.exception("ending the application for project %s at exit failed",
                          session.project_path)
