"""The application object: one session of the simulated tool."""

import operator
import os

from . import clock as _clock
from . import config as _config
from . import drives
from .device import DeviceModule
from .errors import ApplicationEndedError, NoSuchObjectError, PathNotFoundError, StateError
from .recorder import Recorder, RecorderState


class Ostrel:
    """Opens the project folder ``project_path`` (drive paths allowed).

    ``modal_mode`` and ``clear_device_list`` are accepted and kept as
    attributes; the sim has no window and always starts with an empty
    device list, which ``load_ocf_file`` fills.
    """

    def __init__(self, *, project_path, modal_mode=True, clear_device_list=False):
        host = drives.map_path(project_path)
        if not os.path.isdir(host):
            what = "is not a folder" if os.path.exists(host) else "not found"
            raise PathNotFoundError(f"project folder {drives.describe(project_path)} {what}")
        self.project_path = project_path
        self.modal_mode = modal_mode
        self.clear_device_list = clear_device_list
        self._project_dir = os.path.abspath(host)
        self._clock = _clock.get_clock()
        self._started = self._clock.monotonic()
        self._ended = False
        self._acquiring = False
        self._module = None
        self._recorder = Recorder(self)

    def load_ocf_file(self, ocf_file):
        """Load a configuration file; it replaces the device module of an earlier one."""
        self._check_alive()
        if self._acquiring or self._recorder.get_state() != RecorderState.STOPPED:
            raise StateError("cannot load a configuration file while data acquisition "
                             "runs or the recorder is started")
        config = _config.load(ocf_file)  # a faulty file leaves the current one loaded
        if self._module is not None:
            self._module._replaced = True
        self._module = DeviceModule(self, config)

    def get_recorder_by_index(self, index):
        self._check_alive()
        _check_index(index, "recorder", 1)
        return self._recorder

    def get_module_by_index(self, index):
        self._check_alive()
        _check_index(index, "device module", 0 if self._module is None else 1)
        return self._module

    def start_data_acquisition(self):
        """Start streaming the device's signals; an armed recorder begins recording."""
        self._check_alive()
        if self._acquiring:
            return
        if self._module is None:
            raise StateError("no configuration file loaded; call load_ocf_file first")
        self._module._check_usable()  # must be online
        self._acquiring = True
        self._recorder._acquisition_started()

    def stop_data_acquisition(self):
        """Stop streaming; a recording in progress ends and is written."""
        self._check_alive()
        if self._acquiring:
            self._acquiring = False
            self._recorder._acquisition_stopped()

    def exit(self, close_ostrel=True):
        """End the application; a recording in progress is written out first.

        ``close_ostrel`` is accepted; with no separate tool process the sim
        ends either way.  Later calls do nothing.
        """
        if self._ended:
            return
        try:
            self._recorder._finish()
        finally:
            self._acquiring = False
            self._ended = True

    def __repr__(self):
        state = "ended" if self._ended else "running"
        return f"<pyostrel.Ostrel {self.project_path!s} {state}>"

    def _check_alive(self):
        if self._ended:
            raise ApplicationEndedError(
                f"the application for project {self.project_path!s} has ended (exit was called)")


def _check_index(index, what, count):
    try:
        number = operator.index(index)
    except TypeError:
        raise TypeError(f"{what} index must be an integer, not {type(index).__name__}") from None
    if not 0 <= number < count:
        have = "only index 0 exists" if count == 1 else "none is loaded yet (call load_ocf_file)"
        raise NoSuchObjectError(f"no {what} at index {index!r}: {have}")
