"""Configuration is in pyproject.toml; this only narrows what an sdist holds.

setuptools adds every module it finds in a package and every tests/test*.py,
tracked or not, so a scratch file would ship. In a git checkout the list is cut
to the files git tracks; elsewhere (an unpacked sdist) it is left as it is.
"""

import os
import subprocess

from setuptools import setup
from setuptools.command.egg_info import egg_info

HERE = os.path.dirname(os.path.abspath(__file__))


def tracked_files():
    """Paths git tracks under this folder (relative, with /), or None outside a checkout."""
    try:
        out = subprocess.run(["git", "ls-files", "-z", "--", "."], cwd=HERE,
                             capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return set(os.fsdecode(out).split("\0")) - {""}


class TrackedOnly(egg_info):
    def find_sources(self):
        super().find_sources()
        tracked = tracked_files()
        if tracked is None:
            return
        own = os.path.normpath(self.egg_info) + os.sep  # PKG-INFO, SOURCES.txt, ...
        keep = [f for f in self.filelist.files
                if f.replace(os.sep, "/") in tracked or os.path.normpath(f).startswith(own)]
        if keep != self.filelist.files:
            self.filelist.files = keep
            with open(os.path.join(self.egg_info, "SOURCES.txt"), "w", encoding="utf-8") as fh:
                fh.write("\n".join(f.replace(os.sep, "/") for f in keep))  # as setuptools writes it


setup(cmdclass={"egg_info": TrackedOnly})
