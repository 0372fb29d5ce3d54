"""A recording stand-in for the automation package, for in-process tests, the
reference-leak check and the class in plain Python alike.

Every call the class makes into the package, time, numpy and os is logged as
(name, args, kwargs); any of them can be made to raise, and any can run a
callback of the package's (a hook) once it is logged.
"""

import contextlib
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

    def __init__(self, state=0):
        self.calls = []
        self.faults = []  # (site, exception): see fail_at
        self.hooks = {}  # call name -> run after each such call is logged
        self.state = state  # what every recorder's get_state() returns
        self.objects = {
            "gain": ScalarCalibrationObject(1.5),
            "curve": ArrayCalibrationObject([1.0, 2.0, 3.0]),
            "map": ArrayCalibrationObject([[1, 2], [3, 4]]),
        }
        self.apps = []
        self.package = self._make_package()
        self.time = types.SimpleNamespace(sleep=self.logged("time.sleep"))
        self.np = types.SimpleNamespace(array=self.logged("np.array", np.array))
        self.os = types.SimpleNamespace(
            path=types.SimpleNamespace(join=self.logged("os.path.join", os.path.join)))

    # -- the log -------------------------------------------------------
    def fail_at(self, site, exc=None):
        """Makes one call raise `exc` (by default a RuntimeError): the next
        call of the name `site`, or the call at position `site` of the log
        (0-based). Returns the exception."""
        exc = exc if exc is not None else RuntimeError(f"{site} failed")
        self.faults.append((site, exc))
        return exc

    def record(self, name, args, kwargs):
        index = len(self.calls)
        self.calls.append((name, args, kwargs))
        for i, (site, exc) in enumerate(self.faults):
            if site == name or site == index:
                del self.faults[i]
                raise exc
        hook = self.hooks.get(name)
        if hook is not None:
            hook()

    def names(self):
        return [name for name, _, _ in self.calls]

    def logged(self, name, result=None):
        """A function that logs its calls as `name` and returns `result`, or
        what `result` returns when it is callable."""
        def call(*args, **kwargs):
            self.record(name, args, kwargs)
            return result(*args, **kwargs) if callable(result) else result
        return call

    def role(self, value):
        """What an object this fake made is, the same in every fake: ("app",
        i) for the i-th application object, its recorder and module likewise;
        None for any other object."""
        for i, app in enumerate(self.apps):
            for kind, mine in (("app", app), ("recorder", app.recorder), ("module", app.module)):
                if value is mine:
                    return kind, i
        return None

    # -- the package ---------------------------------------------------
    def _make_package(self):
        tool = self

        def method(name, result=None):
            def call(self, *a, **k):
                tool.record(name, a, k)
                return result(self, *a) if result else None
            return call

        class Recorder:
            get_state = method("recorder.get_state", lambda r: tool.state)
            start = method("recorder.start")
            stop = method("recorder.stop")
            set_mdf_filename = method("recorder.set_mdf_filename")

        class Module:
            switch_ecu_on_offline = method("module.switch_ecu_on_offline")
            get_calibration_object = method("module.get_calibration_object", lambda m, sig: tool.objects[sig])

        class Application:
            def __init__(self, *a, **k):
                tool.record("pyostrel.Ostrel", a, k)
                self.recorder = Recorder()
                self.module = Module()
                tool.apps.append(self)

            load_ocf_file = method("app.load_ocf_file")
            get_recorder_by_index = method("app.get_recorder_by_index", lambda app, i: app.recorder)
            get_module_by_index = method("app.get_module_by_index", lambda app, i: app.module)
            start_data_acquisition = method("app.start_data_acquisition")
            stop_data_acquisition = method("app.stop_data_acquisition")
            exit = method("app.exit")

        package = types.ModuleType("pyostrel")
        package.Ostrel = Application
        package.calibration_object = types.ModuleType("pyostrel.calibration_object")
        package.calibration_object.ScalarCalibrationObject = ScalarCalibrationObject
        return package


GLOBALS = ("pyostrel", "time", "np", "os")


def install(tool, module, setattr=setattr):
    """Makes the fake `module`'s pyostrel, time, np and os (ostrel's or the
    plain class's module), with `setattr` (a test's monkeypatch.setattr
    undoes it at the test's end)."""
    for name in GLOBALS:
        setattr(module, name, tool.package if name == "pyostrel" else getattr(tool, name))
    return tool


@contextlib.contextmanager
def installed(tool, module):
    """install() for the duration; what the module had (or lacked) comes back."""
    g = vars(module)
    saved = {name: g[name] for name in GLOBALS if name in g}
    install(tool, module)
    try:
        yield tool
    finally:
        for name in GLOBALS:
            g.pop(name, None)
        g.update(saved)


def failing_instance(ostrel):
    """An instance whose methods that read the recorder fail at their first
    statement, inside the module, without calling any Python code: open, but
    with no recorder."""
    o = ostrel.Ostrel.__new__(ostrel.Ostrel)
    o.app = True
    o.recoder = None
    return o


def install_stub_package():
    """Makes `import pyostrel` work where no package is installed."""
    sys.modules.setdefault("pyostrel", Tool().package)

