"""Simulated measurement-and-calibration tool with the automation interface
of the real tool's package, for machines where the real tool is absent.

Install it on purpose only (``pip install ./sim``); it is not the real
package, which ``SIMULATED`` tells a script.

Each tool action is logged on the ``pyostrel`` logger (INFO; a recording
abandoned by its script, an earlier recording kept under a numbered name and
a fault that fires at WARNING); nothing is shown unless the script
configures logging.  Tests make the tool fail on demand through
``pyostrel.sim.faults``.
"""

import logging

logging.getLogger("pyostrel").addHandler(logging.NullHandler())

from . import calibration_object, sim  # noqa: E402
from .app import Ostrel  # noqa: E402
from .errors import (ApplicationEndedError, CalibrationTypeError, CalibrationValueError,  # noqa: E402
                     ConfigError, DeviceOfflineError, InvalidPathError, NoSuchObjectError,
                     OstrelError, PathNotFoundError, RecordingOverwriteWarning,
                     RecordingPathError, StateError, UnknownCalibrationError)
from .recorder import RecorderState  # noqa: E402

SIMULATED = True
__version__ = "0.1.0"

__all__ = ["Ostrel", "RecorderState", "calibration_object", "sim", "SIMULATED",
           "OstrelError", "PathNotFoundError", "ConfigError", "UnknownCalibrationError",
           "CalibrationValueError", "CalibrationTypeError", "NoSuchObjectError",
           "RecordingPathError", "InvalidPathError", "StateError", "ApplicationEndedError", "DeviceOfflineError",
           "RecordingOverwriteWarning"]
