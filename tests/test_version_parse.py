"""Reading the interpreter's version text, through the native helper version_parse.

OSTREL_VERSION_PARSE names a built helper (tools/build_wheel.sh builds one);
otherwise it is built here with CMake's OSTREL_TEST_TARGETS, if CMake is found.
"""

import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(directory):
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("version_parse not built (set OSTREL_VERSION_PARSE) and no cmake to build it")
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run([cmake, "-S", ROOT, "-B", str(directory), *generator, "-DOSTREL_TEST_TARGETS=ON",
                    "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={sys.executable}"],
                   check=True, capture_output=True)
    subprocess.run([cmake, "--build", str(directory), "--target", "version_parse"], check=True, capture_output=True)
    names = ["version_parse", "version_parse.exe", os.path.join("Release", "version_parse.exe")]
    return next(str(directory / n) for n in names if (directory / n).exists())


@pytest.fixture(scope="module")
def parse(tmp_path_factory):
    helper = os.environ.get("OSTREL_VERSION_PARSE") or build(tmp_path_factory.mktemp("native"))

    def run(*texts):
        out = subprocess.run([helper, *texts], capture_output=True, text=True, check=True).stdout
        return [int(line, 16) for line in out.split()]

    return run


@pytest.mark.parametrize("text, expected", [
    ("3.12.1+", 0x030C0100),
    ("3.10.0rc1", 0x030A0000),  # the release level ends the reading
    ("3.13.0 (main, Oct  8 2024, 08:51:28) [GCC 12.2.0]", 0x030D0000),
    ("3.9.18", 0x03091200),
    ("1.2.3.4.5.6", 0x01020304),  # at most four numbers
    ("10.255.0.7", 0x0AFF0007),
    ("3", 0x03000000),
    ("3.", 0x03000000),
    ("3..7", 0x03000000),  # a number must follow the dot
    ("3.10-dev", 0x030A0000),
    ("", 0),
    ("v3.10", 0),
    (" 3.10", 0),
])
def test_parse_version(parse, text, expected):
    assert parse(text) == [expected]


def test_parse_this_interpreter(parse):
    major, minor, micro = sys.version_info[:3]
    assert parse(sys.version) == [major << 24 | minor << 16 | micro << 8]
