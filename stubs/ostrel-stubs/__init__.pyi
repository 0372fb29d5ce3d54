# Types of the ostrel extension module. The module is one shared library, not a
# package, so its stubs ship as the stub-only package ostrel-stubs. The module's
# own objects carry no docstrings; the ones here are what an IDE shows.
#
# Every parameter type below is what works at run time (tests/test_stub_claims.py
# checks each; tests/typing checks that type checkers see the same), not what
# the methods check: they check nothing and convert nothing.
import os as os
import time as time
from decimal import Decimal
from fractions import Fraction
from types import ModuleType
from collections.abc import Sequence
from typing import Any, TypeAlias, TypeVar

import numpy

np = numpy
# The tool's automation package carries no type information of its own.
pyostrel: ModuleType
__test__: dict[str, Any]
# The distribution's version (pyproject.toml), set when the module is built.
__version__: str

# Paths go to the tool's package unchanged; it takes str and os.PathLike.
_Path: TypeAlias = str | os.PathLike[str]
# What set_sig's float() accepts. Not SupportsFloat: numpy's stubs give every
# ndarray __float__, yet only 0-d arrays convert.
_Scalar: TypeAlias = (
    float | str | bytes | bytearray | numpy.floating[Any] | numpy.integer[Any] | numpy.bool_ | Decimal | Fraction
)
# What set_sig writes as an array: exactly a list, of numbers (a curve) or of
# rows nested to any depth (a map, a 3-D block). The element type is a
# TypeVar: list is invariant, so list[list[list[float]]] matches list[_Element]
# only through a bound, which the covariant Sequence lets nest.
_Element: TypeAlias = float | Sequence["_Element"]
_E = TypeVar("_E", bound=_Element)
# What get_sig returns: a float, or a list nested as deep as the array. Any, so
# a caller who knows the object's kind annotates it and needs no cast.
_Value: TypeAlias = Any

class Ostrel:
    """One connection to the measurement-and-calibration tool, through its
    automation package ``pyostrel``.

    Constructing an instance opens the tool at once (see ``init``). The
    instance counts as closed while ``app`` is false (after ``close()``):
    ``start_mse``, ``stop_mse`` and every method that reaches them
    (``set_log``, ``set_log_name``, ``get_sig``, ``set_sig``) then reopen the
    tool first. Dropping an instance does not end the tool; call ``close()``.

    Nothing is checked, converted or caught: exceptions of the package, of
    numpy and of Python pass through unchanged, and each method they leave
    adds a traceback entry ``ostrel.Ostrel.<method>`` in ``org/ostrel.py``.
    Attributes are read anew at every use, so assigning one changes what the
    next call sees.
    """

    path: _Path
    """The project folder, handed to the tool by ``init``."""
    ocf: _Path
    """The configuration file (.ocf) that ``init`` loads."""
    show: bool
    """The tool's display flag (``modal_mode``), default True."""
    app: Any
    """The tool's application object; None once ``close()`` has run."""
    log_dir: _Path
    """Directory of the recording file, default "E:"; used by the next ``set_log_name``."""
    log_name: str
    """Name of the recording file, default "Ostrel.mf4"."""
    recoder: Any
    """The tool's recorder (spelt so), set by ``init``; still the old one after ``close()``."""
    module: Any
    """The tool's first device module, set by ``init``."""

    def __init__(self, path: _Path, ocf: _Path, show: bool = True, *args: object, **kwargs: object) -> None:
        """Open the tool with a project folder and a configuration file.

        ``path`` and ``ocf`` (e.g. ``r"E:\\Ostrel\\OstrelProject"`` and its
        ``config.ocf``) go to the tool unchanged; ``show`` is its display
        flag. Sets the recording defaults ``log_dir = "E:"`` and
        ``log_name = "Ostrel.mf4"`` (the recorder gets a file only from
        ``set_log_name`` or ``set_log``), then calls ``init()``: when that
        fails, the constructor raises and the tool may be left open. Further
        positional arguments and unknown keywords are ignored.
        """

    def init(self) -> None:
        """Open the tool: a new application object for ``path`` and ``show``,
        the configuration ``ocf`` loaded, its first recorder as ``recoder`` and
        its first device module as ``module``, switched online.

        It does not end an application object already open: on an open
        instance the old one is left running. The constructor calls it, and
        so do ``start_mse``/``stop_mse`` after ``close()``.
        """

    def set_log(self, file: _Path, *args: object, **kwargs: object) -> None:
        """Stop the measurement, then give the recorder ``file`` as its
        recording file, unchanged.

        The stop is ``stop_mse()``: it waits 3 s unless the recorder state is
        0, and after ``close()`` reopens the tool first. The measurement is not
        started again; call ``start_mse()``. Further arguments are ignored.
        """

    def set_log_dir(self, log_dir: _Path) -> None:
        """Store the recording directory; nothing is sent to the tool.

        The next ``set_log_name`` joins it with the name by ``os.path.join``.
        On Windows the default ``"E:"`` is a bare drive, so
        ``set_log_name("run")`` then names ``E:run.mf4``, with no separator
        (relative to drive E's current folder); give ``"E:\\\\"`` for the
        drive's root. On other hosts the join gives ``E:/run.mf4``.
        """

    def set_log_name(self, log_name: str) -> None:
        """Name the recording file and hand it to the recorder at once.

        ".mf4" is appended unless ``log_name`` contains it anywhere
        (case-sensitive: "run.MF4" becomes "run.MF4.mf4"). The name is stored
        as ``log_name``, joined to ``log_dir`` by ``os.path.join`` and passed
        to ``set_log()``: a running measurement is stopped, which waits 3 s,
        and not restarted; after ``close()`` the tool is reopened first.
        Only a str works: a path object fails the ".mf4" test (TypeError).
        """

    def start_mse(self) -> None:
        """Start the measurement: the recorder, then the data acquisition.

        Does nothing when the recorder state is 5. After ``close()`` it first
        reopens the tool with ``init()``.
        """

    def stop_mse(self) -> None:
        """Stop the measurement: the recorder, a fixed wait of 3 s
        (``time.sleep(3)``), then the data acquisition.

        Does nothing, without waiting, when the recorder state is 0. After
        ``close()`` it first reopens the tool with ``init()``.
        """

    def close(self) -> None:
        """End the tool and mark the instance closed (``app`` becomes None).

        When the recorder state is 2 the measurement is stopped first
        (``stop_mse()``, which waits 3 s). On a closed instance it does
        nothing. ``recoder`` and ``module`` keep the ended connection's
        objects; a later ``start_mse``, ``stop_mse``, ``set_log``,
        ``set_log_name``, ``get_sig`` or ``set_sig`` reopens the tool.
        """

    def get_sig(self, sig: str, *args: object, **kwargs: object) -> _Value:
        """Read the calibration object named ``sig``.

        Returns a scalar's ``value`` (a float; a str for a text) or an array's ``values`` as a
        list of floats, nested once per further dimension (a list of lists
        for a map), never a numpy array. The result is typed ``Any``: annotate
        it with the kind the object has, e.g.
        ``advance: list[list[float]] = tool.get_sig("IgnitionAdvance")``.
        Starts the measurement first (``start_mse()``) unless the recorder
        state is 2; after ``close()`` that reopens the tool. Further arguments
        are ignored.
        """

    def set_sig(self, sig: str, val: list[_E] | _Scalar, *args: object, **kwargs: object) -> None:
        """Write the calibration object named ``sig``.

        A value whose type is exactly ``list`` is written to the object's
        ``values`` as ``numpy.array(val)`` (a curve; nested lists, to any
        depth, for a map or a block).
        Anything else goes through ``float()`` and is written to ``value``:
        numbers, numpy scalars, numeric str or bytes. So a tuple, a list
        subclass or a numpy array fails with TypeError (older numpy converts
        a one-element array, with a DeprecationWarning): pass ``a.tolist()``.
        The value is converted before the object is fetched, so a failed
        conversion writes nothing. Starts the measurement first
        (``start_mse()``) unless the recorder state is 2, even when the value
        then fails; after ``close()`` that reopens the tool. Further arguments
        are ignored.
        """
