"""Exceptions raised by the simulated tool.

Every error derives from :class:`OstrelError`; most also derive from the
built-in exception a Python user would expect, so ``except KeyError`` or
``except FileNotFoundError`` work as well.
"""


class OstrelError(Exception):
    """Base class of all errors raised by the simulated tool."""


class PathNotFoundError(OstrelError, FileNotFoundError):
    """The project folder or the configuration file does not exist."""


class ConfigError(OstrelError, ValueError):
    """The configuration file is malformed; the message names file and fault."""


class UnknownCalibrationError(OstrelError, KeyError):
    """No calibration object of that name is declared by the device module."""

    def __str__(self) -> str:
        # KeyError would quote the whole message.
        return str(self.args[0]) if self.args else ""


class CalibrationValueError(OstrelError, ValueError):
    """A calibration write was rejected: wrong shape, out of range or not finite."""


class CalibrationTypeError(OstrelError, TypeError):
    """A calibration write was rejected because the value is not numeric."""


class NoSuchObjectError(OstrelError, IndexError):
    """A recorder or device module index other than 0 was asked for."""


class RecordingPathError(OstrelError, OSError):
    """The recording file cannot be created at the chosen place, or writing it failed."""


class InvalidPathError(OstrelError, OSError, ValueError):
    """A path that the bench PC would refuse: a network path, a reserved device
    name, a character Windows does not allow in names, a trailing dot or space."""


class StateError(OstrelError, RuntimeError):
    """The operation is not possible in the current state of the tool."""


class ApplicationEndedError(StateError):
    """The application object was ended with ``exit``."""


class DeviceOfflineError(StateError):
    """The device module is offline."""


class RecordingOverwriteWarning(UserWarning):
    """A recording replaced one that an application of the same project folder had
    written to that file; the earlier recording was kept under a numbered name,
    which the message gives."""
