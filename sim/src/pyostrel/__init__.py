"""Simulated measurement-and-calibration tool with the automation interface
of the real tool's package, for machines where the real tool is absent.

Install it on purpose only (``pip install ./sim``); it is not the real
package, which ``SIMULATED`` tells a script.
"""

from . import calibration_object, sim
from .app import Ostrel
from .errors import (ApplicationEndedError, CalibrationTypeError, CalibrationValueError,
                     ConfigError, DeviceOfflineError, NoSuchObjectError, OstrelError,
                     PathNotFoundError, RecordingPathError, StateError,
                     UnknownCalibrationError)
from .recorder import RecorderState

SIMULATED = True
__version__ = "0.1.0"

__all__ = ["Ostrel", "RecorderState", "calibration_object", "sim", "SIMULATED",
           "OstrelError", "PathNotFoundError", "ConfigError", "UnknownCalibrationError",
           "CalibrationValueError", "CalibrationTypeError", "NoSuchObjectError",
           "RecordingPathError", "StateError", "ApplicationEndedError", "DeviceOfflineError"]
