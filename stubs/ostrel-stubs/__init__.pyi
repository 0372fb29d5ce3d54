# Types of the ostrel extension module. The module is one shared library, not a
# package, so its stubs ship as the stub-only package ostrel-stubs.
import os as os
import time as time
from types import ModuleType
from typing import Any

import numpy

np = numpy
# The tool's automation package carries no type information of its own.
pyostrel: ModuleType
__test__: dict[str, Any]

class Ostrel:
    # No attribute is checked or converted when stored: each holds what the
    # script or the tool's package put there.
    path: Any
    ocf: Any
    show: Any
    app: Any  # the tool's application object; false once closed
    log_dir: Any
    log_name: Any
    # Present only once init() has run.
    recoder: Any
    module: Any

    def __init__(self, path: str, ocf: str, show: bool = True, *args: Any, **kwargs: Any) -> None: ...
    def init(self) -> None: ...
    def set_log(self, file: str, *args: Any, **kwargs: Any) -> None: ...
    def set_log_dir(self, log_dir: str) -> None: ...
    def set_log_name(self, log_name: str) -> None: ...
    def start_mse(self) -> None: ...
    def stop_mse(self) -> None: ...
    def close(self) -> None: ...
    def get_sig(self, sig: str, *args: Any, **kwargs: Any) -> Any: ...
    def set_sig(self, sig: str, val: Any, *args: Any, **kwargs: Any) -> None: ...
