"""A stand-in for the automation package whose every operation is a C-level
callable, so that a benchmark driving it measures the caller and not the
package: no Python frame runs inside any call made on these objects.

The recorder reports state 2 (measuring) throughout, so every method takes
its longest path except that get_sig/set_sig skip start_mse, as they do
while a measurement runs.
"""

import array
import types

from .calibration_object import ArrayCalibrationObject, ScalarCalibrationObject

STATE = 2

recorder = types.SimpleNamespace(
    get_state=STATE.conjugate,  # int.conjugate() returns the int itself
    start={}.clear,
    stop={}.clear,
    set_mdf_filename=id,
)

objects = {
    "gain": ScalarCalibrationObject(1.5),
    "curve": ArrayCalibrationObject(array.array("d", [1.0, 2.0, 3.0, 4.0])),
}

module = types.SimpleNamespace(
    switch_ecu_on_offline={}.update,
    get_calibration_object=objects.__getitem__,
)


class Ostrel(types.SimpleNamespace):
    """The application class: keeps its keyword arguments as attributes.

    Bound methods of built-in objects are not descriptors, so as class
    attributes they are returned unchanged and called without the instance.
    """

    load_ocf_file = {}.update
    get_recorder_by_index = {0: recorder}.__getitem__
    get_module_by_index = {0: module}.__getitem__
    start_data_acquisition = {}.clear
    stop_data_acquisition = {}.clear
    exit = {}.update

