# The tqcvtools package: the compiled core (tqcvtools._core) under the package's own name, and
# the modules beside it (tqcvtools.dask for chunked images and batches of files on a cluster).
"""tqcvtools: blob analysis, chequerboard crossing location, camera calibration and image files
for NumPy arrays; see tqcvtools._core for the functions and classes, all importable from here."""

from . import _core
from ._core import *  # noqa: F401,F403  (the public names of the core)
from ._core import __version__  # noqa: F401

__doc__ = _core.__doc__

# Classes and exceptions name the package, not the compiled core, so that reprs, help() and
# pickles read as users import them.
for _name in dir(_core):
    _value = getattr(_core, _name)
    if isinstance(_value, type) and getattr(_value, "__module__", "") == "tqcvtools._core":
        try:
            _value.__module__ = "tqcvtools"
        except (AttributeError, TypeError):
            pass
del _name, _value
