class ScalarCalibrationObject:
    def __init__(self, value):
        self.value = value


class ArrayCalibrationObject:
    def __init__(self, values):
        self.values = values
