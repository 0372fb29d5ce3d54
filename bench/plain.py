import numpy as np
import pyostrel
import time
import os
# The Ostrel class in plain Python, line for line where ostrel's tracebacks point.

class Ostrel:
    def __init__(self, path, ocf, show=True, *args, **kwargs):
        self.path = path
        self.ocf = ocf
        self.show = show
        self.app = None

        self.log_dir = "E:"
        self.log_name = "Ostrel.mf4"
        self.init()

    def init(self):
        self.app = pyostrel.Ostrel(
            project_path=self.path,
            modal_mode=self.show,
            clear_device_list=False,
        )
        self.app.load_ocf_file(ocf_file=self.ocf)
        self.recoder = self.app.get_recorder_by_index(0)
        self.module = self.app.get_module_by_index(0)
        self.module.switch_ecu_on_offline(online=True)

    def set_log(self, file, *args, **kwargs):
        self.stop_mse()
        self.recoder.set_mdf_filename(file)

    def set_log_dir(self, log_dir):
        self.log_dir = log_dir

    def set_log_name(self, log_name):
        log_name = log_name if ".mf4" in log_name else f"{log_name}.mf4"
        self.log_name = log_name
        file = os.path.join(self.log_dir, self.log_name)
        self.set_log(file)

    def start_mse(self):
        if not self.app:
            self.init()

        if self.recoder.get_state() == 5:
            return

        self.recoder.start()
        self.app.start_data_acquisition()

    def stop_mse(self):
        if not self.app:
            self.init()
        if self.recoder.get_state() == 0:
            return

        self.recoder.stop()
        time.sleep(3)
        self.app.stop_data_acquisition()

    def close(self):
        if not self.app:
            return
        if self.recoder.get_state() == 2:
            self.stop_mse()

        self.app.exit(close_ostrel=True)
        self.app = None

    def get_sig(self, sig, *args, **kwargs):
        if self.recoder.get_state() != 2:
            self.start_mse()
        res = self.module.get_calibration_object(sig)
        if str(type(res)) == "<class 'pyostrel.calibration_object.ScalarCalibrationObject'>":
            return res.value
        else:
            return res.values.tolist()

    def set_sig(self, sig, val, *args, **kwargs):
        if self.recoder.get_state() != 2:
            self.start_mse()
        if type(val) == list:
            self.module.get_calibration_object(sig).values = np.array(val)
        else:
            self.module.get_calibration_object(sig).value = float(val)

if __name__ == "__main__":
    ostrel = Ostrel(path=r"E:\Ostrel\OstrelProject", ocf=r"E:\Ostrel\OstrelProject\config.ocf", show=True)
    ostrel.set_log_name("test.mf4")
    ostrel.start_mse()

    ostrel.stop_mse()
    ostrel.close()
