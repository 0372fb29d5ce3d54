"""Just enough of numpy for the reference-leak check on a debug interpreter,
where a real numpy would need a source build: the module imports numpy at
start-up and its bodies call only np.array; the fake tool uses asarray."""


class ndarray:
    def __init__(self, obj):
        self._data = obj.tolist() if isinstance(obj, ndarray) else obj

    def tolist(self):
        return list(self._data) if isinstance(self._data, (list, tuple)) else self._data


def array(obj, *args, **kwargs):
    return ndarray(obj)


asarray = array
