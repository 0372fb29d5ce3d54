"""A write cut off by a killed process leaves nothing that passes for a recording."""

import os
import signal
import subprocess
import sys

import pytest
from asammdf import MDF

from pyostrel import mdf, sim

# Ends a process at once, without clean-up: on Windows, os.kill with any other
# signal is TerminateProcess with that exit code.
KILL = signal.SIGTERM if os.name == "nt" else signal.SIGKILL
KILLED_RETURNCODE = KILL if os.name == "nt" else -KILL

# Kills the process once the recording's file has some bytes, mid-write.
KILL_DURING_WRITE = f"""
from pyostrel import mdf
written = [0]
real_write = mdf._HiddenHead.write
def write(self, data):
    done = real_write(self, data)
    written[0] += done
    if written[0] > 20_000:
        self.flush()  # what the kernel has of the file when the process dies
        os.kill(os.getpid(), {int(KILL)})
    return done
mdf._HiddenHead.write = write
rec.set_mdf_filename("E:\\\\out\\\\run.mf4")
rec.start()
app.start_data_acquisition()
clock.sleep(20)
app.stop_data_acquisition()
"""


@pytest.fixture
def killed_write(run_script, open_tool, record, drives):
    """A finished run.mf4 in E:\\out, then a process killed while rewriting it."""
    tool = open_tool()
    tool.rec.set_mdf_filename("E:\\out\\run.mf4")
    record(tool, 1)
    previous = (drives / "E" / "out" / "run.mf4").read_bytes()
    proc = run_script(KILL_DURING_WRITE)
    assert proc.returncode == KILLED_RETURNCODE, proc.stderr
    return tool, drives / "E" / "out", previous


def test_killed_write_leaves_no_file_a_reader_takes_for_a_recording(killed_write):
    _, folder, previous = killed_write
    names = sorted(os.listdir(folder))
    assert len(names) == 2 and names[1] == "run.mf4"
    partial = folder / names[0]
    assert partial.stat().st_size > 20_000
    assert not partial.match("*.mf4")
    assert sorted(p.name for p in folder.glob("*.mf4")) == ["run.mf4"]
    with pytest.raises(Exception):  # asammdf's own error type varies by version
        MDF(partial)
    assert (folder / "run.mf4").read_bytes() == previous  # the previous file is intact


def test_next_write_into_the_folder_removes_the_leftover(killed_write, record):
    tool, folder, _ = killed_write
    tool.rec.set_mdf_filename("E:\\out\\other.mf4")
    record(tool, 1)
    assert sorted(os.listdir(folder)) == ["other.mf4", "run.mf4"]


def test_partial_files_of_live_writers_are_kept(tmp_path):
    child = subprocess.Popen([sys.executable, "-c", "pass"])
    child.wait()  # a process id that no longer runs
    sleeper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    try:
        names = {pid: f".~ostrel-{pid}-0123456789ab.partial"
                 for pid in (child.pid, sleeper.pid, os.getpid())}
        names["other"] = ".~other-1-0123456789ab.partial"
        names["no process has this id"] = ".~ostrel-99999999999-0123456789ab.partial"
        for name in names.values():
            (tmp_path / name).write_bytes(b"x")
        mdf._writing.add(str(tmp_path / names[os.getpid()]))  # being written now
        try:
            mdf.remove_stale_partials(str(tmp_path))
        finally:
            mdf._writing.clear()
        assert sorted(os.listdir(tmp_path)) == sorted(
            [names[sleeper.pid], names[os.getpid()], names["other"]])
    finally:
        sleeper.kill()
        sleeper.wait()


def test_finished_file_has_its_head_and_nothing_is_left_beside_it(tool, record):
    tool.rec.set_mdf_filename("E:\\done.mf4")
    record(tool, 1)
    assert sorted(os.listdir(tool.drive)) == ["Proj", "done.mf4"]
    head = (tool.drive / "done.mf4").read_bytes()[:8]
    assert head == b"MDF     "
    assert len(sim.read("E:\\done.mf4")["Fast"][1]) == 101
