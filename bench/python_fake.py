"""The automation package and the other globals the class looks up, as
Python-level stand-ins: every operation is a Python function or method, and
the calls the class makes with keywords reach Python parameters, as they do
with the real package and the simulated one. The benchmark's second table
drives both classes with these, where the first uses bench/fake (C-level
callables, which measure the classes' own cost).

The recorder reports state 2 throughout, as bench/fake's does.
"""

import types

# Python classes already, printed as the package's (bench/fake is on the path).
from pyostrel.calibration_object import ArrayCalibrationObject, ScalarCalibrationObject


class Values:
    """What np.array makes here: a sequence with tolist()."""

    def __init__(self, items):
        self.items = list(items)

    def tolist(self):
        return list(self.items)


class Recorder:
    def get_state(self):
        return 2

    def start(self):
        pass

    def stop(self):
        pass

    def set_mdf_filename(self, file):
        pass


class Module:
    def __init__(self):
        self.objects = {"gain": ScalarCalibrationObject(1.5), "curve": ArrayCalibrationObject(Values([1.0, 2.0, 3.0, 4.0]))}

    def switch_ecu_on_offline(self, online):
        pass

    def get_calibration_object(self, name):
        return self.objects[name]


recorder = Recorder()
module = Module()


class Ostrel(types.SimpleNamespace):
    """The application class (compared by its attributes, so instances made
    alike are equal)."""

    def __init__(self, project_path, modal_mode, clear_device_list):
        super().__init__(project_path=project_path, modal_mode=modal_mode, clear_device_list=clear_device_list)

    def load_ocf_file(self, ocf_file):
        pass

    def get_recorder_by_index(self, index):
        return recorder

    def get_module_by_index(self, index):
        return module

    def start_data_acquisition(self):
        pass

    def stop_data_acquisition(self):
        pass

    def exit(self, close_ostrel):
        pass


def sleep(seconds):
    pass


def join(path, *paths):
    return path + "".join(paths)


def array(values):
    return Values(values)


pyostrel = types.SimpleNamespace(Ostrel=Ostrel)
time = types.SimpleNamespace(sleep=sleep)
os = types.SimpleNamespace(path=types.SimpleNamespace(join=join))
np = types.SimpleNamespace(array=array)


def install(target):
    """Points `target`'s globals pyostrel, time, os and np at these stand-ins."""
    target.pyostrel = pyostrel
    target.time = time
    target.os = os
    target.np = np
