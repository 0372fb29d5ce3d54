"""Windows drive paths on hosts that have no drive letters.

Scripts written for the tool name places such as ``E:\\Ostrel\\Project``.
Drive ``X`` stands for the folder ``X`` under a root given by the environment
variable ``OSTREL_SIM_DRIVES``, so ``E:\\Ostrel\\Project`` becomes
``$OSTREL_SIM_DRIVES/E/Ostrel/Project``.  A bare or drive-relative path
(``E:``, ``E:test.mf4``) means the drive's root folder, because the sim keeps
no current directory per drive.  Paths without a drive letter are used as
they are.

On Windows a drive path names a real drive unless ``OSTREL_SIM_DRIVES`` maps
its letter: with the variable set, drive ``X`` is ``$OSTREL_SIM_DRIVES\\X``
when that folder exists or when the host has no drive ``X``; ``C:\\Users``
stays the real folder while ``E:\\Ostrel`` goes to the simulated drive.

Every path is held to the rules of the Windows bench PC, whatever the host:
a name that Windows refuses is refused here too, so a script cannot pass on
a developer's machine and fail on the bench.
"""

import os
import re

from .errors import InvalidPathError

ENV_VAR = "OSTREL_SIM_DRIVES"

_ON_WINDOWS = os.name == "nt"

# What the tool's calls take as a path.
StrPath = str | os.PathLike[str]

_DRIVE = re.compile(r"^([A-Za-z]):(.*)$", re.DOTALL)
_SEPARATORS = re.compile(r"[\\/]+")
# Characters Windows does not allow in a file or folder name.
_FORBIDDEN = re.compile(r'[<>:"|?*\x00-\x1f]')
# Device names, reserved with any extension ("NUL.mf4" is the device too).
_RESERVED = ({"CON", "PRN", "AUX", "NUL"}
             | {f"{dev}{n}" for dev in ("COM", "LPT") for n in "0123456789\u00b9\u00b2\u00b3"})


def default_root() -> str:
    """Root used when ``OSTREL_SIM_DRIVES`` is unset (POSIX hosts)."""
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(
        os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "ostrel-sim", "drives")


def drives_root() -> str:
    """The folder holding one sub-folder per drive letter, as an absolute path."""
    root = os.environ.get(ENV_VAR)
    return os.path.abspath(root if root else default_root())


def map_path(path: StrPath) -> str:
    """Return the host path that ``path`` names for the simulated tool."""
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    if not isinstance(path, str):
        raise TypeError(f"a path must be a str or os.PathLike, not {type(path).__name__}")
    match = _DRIVE.match(path)
    _check_name_rules(path, match.group(2) if match else path)
    if not match or not _is_simulated(match.group(1)):
        return path
    letter, rest = match.group(1).upper(), match.group(2)
    parts: list[str] = []
    for part in _SEPARATORS.split(rest):
        if part in ("", "."):
            continue
        if part == "..":
            # As on Windows, ".." at a drive's root stays at the root.
            if parts:
                parts.pop()
            continue
        parts.append(part)
    return os.path.join(drives_root(), letter, *parts)


def _check_name_rules(path: str, rest: str) -> None:
    """Refuse ``path`` as Windows would; ``rest`` is the part after a drive letter."""
    # Two leading separators in any mix: a network share, a device path
    # (\\?\ and \\.\), or on POSIX a path outside the drives (//host/share).
    if re.match(r"[\\/]{2}", path):
        raise InvalidPathError(f"network and device paths are not supported: {path!r}; "
                               "use a drive path such as E:\\Runs\\run.mf4")
    for part in _SEPARATORS.split(rest):
        if part in ("", ".", ".."):
            continue
        bad = _FORBIDDEN.search(part)
        if bad:
            raise InvalidPathError(
                f"{path!r}: the name {part!r} contains {bad.group()!r}, which Windows "
                'does not allow in names (< > : " | ? * and control characters)')
        if part[-1] in ". ":
            raise InvalidPathError(
                f"{path!r}: the name {part!r} ends in a {'dot' if part[-1] == '.' else 'space'}, "
                "which Windows drops, so the file would not get this name")
        if part.split(".", 1)[0].rstrip(" ").upper() in _RESERVED:
            raise InvalidPathError(
                f"{path!r}: {part!r} is a reserved device name on Windows "
                "(CON, PRN, AUX, NUL, COM0-9, LPT0-9, with or without extension)")


def drive_folder(path: StrPath) -> str | None:
    """The host folder of the drive that ``path`` names, or None for other paths."""
    match = _DRIVE.match(os.fspath(path))
    if not match or not _is_simulated(match.group(1)):
        return None
    return os.path.join(drives_root(), match.group(1).upper())


def _is_simulated(letter: str) -> bool:
    """Whether drive ``letter`` stands for a folder under the drives root."""
    if not _ON_WINDOWS:
        return True
    if ENV_VAR not in os.environ:
        return False
    letter = letter.upper()
    # A drive the host lacks is still mapped, so that its error names the missing folder.
    return os.path.isdir(os.path.join(drives_root(), letter)) or not _host_has_drive(letter)


def _host_has_drive(letter: str) -> bool:
    """Whether the Windows host has drive ``letter`` (a disk, a share, removable media)."""
    import ctypes

    # A bit mask of the drives; no media access, so an absent share cannot stall it.
    mask = ctypes.windll.kernel32.GetLogicalDrives()  # type: ignore[attr-defined]
    return bool(mask >> (ord(letter) - ord("A")) & 1)


def describe(path: StrPath) -> str:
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
