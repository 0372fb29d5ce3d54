"""Windows drive paths on hosts that have no drive letters.

Scripts written for the tool name places such as ``E:\\Ostrel\\Project``.
Drive ``X`` stands for the folder ``X`` under a root given by the environment
variable ``OSTREL_SIM_DRIVES``, so ``E:\\Ostrel\\Project`` becomes
``$OSTREL_SIM_DRIVES/E/Ostrel/Project``.  A bare or drive-relative path
(``E:``, ``E:test.mf4``) means the drive's root folder, because the sim keeps
no current directory per drive.  Paths without a drive letter are used as
they are.  On Windows, drive paths stay real drive paths unless
``OSTREL_SIM_DRIVES`` is set.
"""

import os
import re

ENV_VAR = "OSTREL_SIM_DRIVES"

_DRIVE = re.compile(r"^([A-Za-z]):(.*)$", re.DOTALL)


def default_root():
    """Root used when ``OSTREL_SIM_DRIVES`` is unset (POSIX hosts)."""
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(
        os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "ostrel-sim", "drives")


def drives_root():
    """The folder holding one sub-folder per drive letter, as an absolute path."""
    root = os.environ.get(ENV_VAR)
    return os.path.abspath(root if root else default_root())


def map_path(path):
    """Return the host path that ``path`` names for the simulated tool."""
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    if not isinstance(path, str):
        raise TypeError(f"a path must be a str or os.PathLike, not {type(path).__name__}")
    if path.startswith("\\\\"):
        raise ValueError(f"network paths are not supported: {path!r}")
    match = _DRIVE.match(path)
    if not match or (os.name == "nt" and ENV_VAR not in os.environ):
        return path
    letter, rest = match.group(1).upper(), match.group(2)
    parts = []
    for part in re.split(r"[\\/]+", rest):
        if part in ("", "."):
            continue
        if part == "..":
            # As on Windows, ".." at a drive's root stays at the root.
            if parts:
                parts.pop()
            continue
        parts.append(part)
    return os.path.join(drives_root(), letter, *parts)


def describe(path):
    """Quote ``path`` for a message, with the host path it maps to if different."""
    try:
        mapped = map_path(path)
    except (TypeError, ValueError):
        return repr(path)
    if mapped == os.fspath(path):
        return repr(mapped)
    source = os.environ.get(ENV_VAR)
    where = f"{ENV_VAR}={source!r}" if source else f"{ENV_VAR} unset, default root"
    return f"{os.fspath(path)!r} (mapped to {mapped!r}; {where})"
