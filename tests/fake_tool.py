"""A recording stand-in for the automation package, for in-process tests.

Every call the module makes into the package, time, numpy and os is logged as
(name, args, kwargs), and any of them can be made to raise.
"""

import os
import sys
import types

import numpy as np


class ScalarCalibrationObject:
    def __init__(self, value):
        self.value = value


ScalarCalibrationObject.__module__ = "pyostrel.calibration_object"


class ArrayCalibrationObject:
    def __init__(self, values):
        self.values = np.asarray(values)


class Tool:
    """The fake package plus the log of everything done to it."""

    def __init__(self):
        self.calls = []
        self.failures = {}  # call name -> exception raised (once) by that call
        self.state = 0  # what every recorder's get_state() returns
        self.objects = {
            "gain": ScalarCalibrationObject(1.5),
            "curve": ArrayCalibrationObject([1.0, 2.0, 3.0]),
            "map": ArrayCalibrationObject([[1, 2], [3, 4]]),
        }
        self.apps = []
        self.package = self._make_package()
        self.time = types.SimpleNamespace(sleep=self._logged("time.sleep"))
        self.np = types.SimpleNamespace(array=self._logged("np.array", np.array))
        self.os = types.SimpleNamespace(
            path=types.SimpleNamespace(join=self._logged("os.path.join", os.path.join)))

    # -- the log -------------------------------------------------------
    def record(self, name, args, kwargs):
        self.calls.append((name, args, kwargs))
        exc = self.failures.pop(name, None)
        if exc is not None:
            raise exc

    def fail(self, name, exc=None):
        exc = exc if exc is not None else RuntimeError(f"{name} failed")
        self.failures[name] = exc
        return exc

    def names(self):
        return [name for name, _, _ in self.calls]

    def _logged(self, name, result=None):
        def call(*args, **kwargs):
            self.record(name, args, kwargs)
            return result(*args, **kwargs) if callable(result) else result
        return call

    # -- the package ---------------------------------------------------
    def _make_package(self):
        tool = self

        class Recorder:
            def get_state(self, *a, **k):
                tool.record("recorder.get_state", a, k)
                return tool.state

            def start(self, *a, **k):
                tool.record("recorder.start", a, k)

            def stop(self, *a, **k):
                tool.record("recorder.stop", a, k)

            def set_mdf_filename(self, *a, **k):
                tool.record("recorder.set_mdf_filename", a, k)

        class Module:
            def switch_ecu_on_offline(self, *a, **k):
                tool.record("module.switch_ecu_on_offline", a, k)

            def get_calibration_object(self, *a, **k):
                tool.record("module.get_calibration_object", a, k)
                return tool.objects[a[0]]

        class Application:
            def __init__(self, *a, **k):
                tool.record("pyostrel.Ostrel", a, k)
                self.recorder = Recorder()
                self.module = Module()
                tool.apps.append(self)

            def load_ocf_file(self, *a, **k):
                tool.record("app.load_ocf_file", a, k)

            def get_recorder_by_index(self, *a, **k):
                tool.record("app.get_recorder_by_index", a, k)
                return self.recorder

            def get_module_by_index(self, *a, **k):
                tool.record("app.get_module_by_index", a, k)
                return self.module

            def start_data_acquisition(self, *a, **k):
                tool.record("app.start_data_acquisition", a, k)

            def stop_data_acquisition(self, *a, **k):
                tool.record("app.stop_data_acquisition", a, k)

            def exit(self, *a, **k):
                tool.record("app.exit", a, k)

        package = types.ModuleType("pyostrel")
        package.Ostrel = Application
        package.calibration_object = types.ModuleType("pyostrel.calibration_object")
        package.calibration_object.ScalarCalibrationObject = ScalarCalibrationObject
        return package


def install_stub_package():
    """Makes `import pyostrel` work where no package is installed."""
    sys.modules.setdefault("pyostrel", Tool().package)


# The calls of a successful init, in order, as the module makes them.
def init_calls(path="p", ocf="c", show=True):
    return [
        ("pyostrel.Ostrel", (), {"project_path": path, "modal_mode": show, "clear_device_list": False}),
        ("app.load_ocf_file", (), {"ocf_file": ocf}),
        ("app.get_recorder_by_index", (0,), {}),
        ("app.get_module_by_index", (0,), {}),
        ("module.switch_ecu_on_offline", (), {"online": True}),
    ]
