"""C-level stand-ins for the other module globals the class looks up:
time.sleep (a no-op taking one argument), os.path.join and np.array."""

import array
import functools
import operator
import types

time = types.SimpleNamespace(sleep=id)
os = types.SimpleNamespace(path=types.SimpleNamespace(join=operator.add))
np = types.SimpleNamespace(array=functools.partial(array.array, "d"))


def install(module):
    """Points `module`'s globals time, os and np at the stand-ins."""
    module.time = time
    module.os = os
    module.np = np
