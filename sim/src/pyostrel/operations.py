"""The operations of the simulated tool, and the contract between the session and the faults.

Every call a script makes starts with ``Session.enter(site)``: an ended
application refuses it, then the session asks :mod:`pyostrel.faults` what is
due at that site.  The faults layer decides (it counts calls, compares the
clock, fires and disarms); the session applies what it is told: it takes the
device offline, ends itself, or raises the exception it is handed.  Neither
reaches into the other's state.

:data:`OPERATIONS` has one row per operation.  Those not armable are entered
like the others (so an ended application or a device that dropped out still
refuses them) but no fault can be armed at them.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Protocol

from .errors import (CalibrationValueError, ConfigError, DeviceOfflineError,
                     RecordingPathError, StateError)

if TYPE_CHECKING:
    from .clock import Clock
    from .drives import StrPath


@dataclass(frozen=True)
class Operation:
    site: str
    armable: bool
    # What an armed fault raises unless told otherwise, and its words for it.
    error: type[Exception] | None = None
    what: str = ""
    per_object: bool = False          # named "read:Gain", "read:*"
    needs_device: bool = False        # refused while a fault keeps the device offline
    answers_when_ended: bool = False  # still answered on an ended application


OPERATIONS: dict[str, Operation] = {op.site: op for op in (
    Operation("open", True, StateError, "the tool did not start"),
    Operation("load_ocf_file", True, ConfigError, "the configuration file could not be loaded"),
    Operation("get_recorder_by_index", False),
    Operation("get_module_by_index", False),
    Operation("switch_ecu_on_offline", True, DeviceOfflineError,
              "the device module did not respond"),
    Operation("start_data_acquisition", True, StateError, "data acquisition did not start",
              needs_device=True),
    Operation("stop_data_acquisition", True, StateError, "data acquisition did not stop",
              needs_device=True),
    Operation("get_calibration_object", False, needs_device=True),
    Operation("write_image", False),
    Operation("recorder.get_state", True, StateError, "the recorder did not report its state",
              answers_when_ended=True),
    Operation("recorder.set_mdf_filename", True, RecordingPathError,
              "the recorder refused the file", needs_device=True),
    Operation("recorder.start", True, StateError, "the recorder refused to start",
              needs_device=True),
    Operation("recorder.stop", True, StateError, "the recorder refused to stop",
              needs_device=True),
    Operation("read", True, StateError, "the device did not answer", per_object=True,
              needs_device=True),
    Operation("write", True, CalibrationValueError, "the device refused the write",
              per_object=True, needs_device=True),
    Operation("exit", True, StateError, "the tool did not end", answers_when_ended=True),
)}


def operation(site: str) -> Operation:
    """The row of ``site`` ("read" for "read:Gain"); KeyError if there is none."""
    return OPERATIONS[site.partition(":")[0]]


class Session(Protocol):
    """What the recorder, the device module and the faults layer see of their application."""

    @property
    def project_path(self) -> StrPath: ...
    @property
    def clock(self) -> Clock: ...
    @property
    def started(self) -> float: ...      # the clock's reading when the application opened
    @property
    def ended(self) -> bool: ...
    @property
    def acquiring(self) -> bool: ...
    @property
    def device_online(self) -> bool: ...
    @property
    def project_dir(self) -> str: ...    # the project folder's host path
    @property
    def written(self) -> dict[str, tuple[int, ...]]: ...  # host path -> identity of each recording
    @property
    def module(self) -> Any: ...         # the loaded Device, None before a configuration file

    def enter(self, site: str) -> None: ...
    def check_alive(self) -> None: ...
    def device_back(self) -> None: ...   # a device that dropped out is online again
