"""A recording is never lost: not by the way a script ends, nor by a file
that turns out unwritable at stop."""

import ast
import json
import os
import signal
import sys
import tempfile

import pytest

import pyostrel
from pyostrel import config, mdf, recorder, sim, waveform

# The small device recorded for 2 s: samples per channel.
TWO_SECONDS = {"Level": 21, "Fast": 201, "FromCurve": 21, "FromMap": 21, "Hiss": 101}

RECORDING = """
rec.set_mdf_filename("E:\\\\left.mf4")
rec.start()
app.start_data_acquisition()
clock.sleep(2)
"""


@pytest.mark.parametrize("ending, status", [
    ("pass", 0),                                               # falls off the end
    ("raise RuntimeError('script failed')", 1),
    ("sys.exit(3)", 3),
    ("del app, rec; gc.collect(); os._exit(0)", 0),            # dropped: written at once
    ("app = pyostrel.Ostrel(project_path='E:\\\\Proj'); os._exit(0)", 0),  # replaced
], ids=["end of script", "uncaught exception", "sys.exit", "dropped", "replaced"])
def test_script_that_lets_go_of_a_recording_still_writes_it(run_script, drives, ending, status):
    proc = run_script(RECORDING + ending, "-W", "always::ResourceWarning")
    assert proc.returncode == status, proc.stderr
    data = sim.read("E:\\left.mf4")
    assert {name: len(d[1]) for name, d in data.items()} == TWO_SECONDS
    notice = [line for line in proc.stderr.splitlines() if "ResourceWarning" in line]
    assert len(notice) == 1 and "while recording" in notice[0]
    assert repr(str(drives / "E" / "left.mf4")) in notice[0]


def test_replacing_the_application_in_ostrel_writes_the_old_recording(ostrel, example_project,
                                                                     drives, clock):
    o = ostrel.Ostrel("E:\\Ostrel\\OstrelProject", "E:\\Ostrel\\OstrelProject\\config.ocf")
    o.set_log_name("first")
    o.start_mse()
    clock.sleep(1)
    with pytest.warns(ResourceWarning, match="dropped while recording"):
        o.init()  # a new application; the module drops the old one
    assert len(sim.read("E:\\first.mf4")["EngineSpeed"][1]) == 101
    o.close()


def test_application_dropped_without_recording_says_nothing(tool, recwarn):
    tool.app.start_data_acquisition()
    del tool.app
    assert not recwarn.list
    assert os.listdir(tool.folder) == ["config.ocf"]


def test_ended_application_refuses_calls_after_being_dropped(tool):
    rec = tool.rec
    del tool.app
    with pytest.raises(pyostrel.ApplicationEndedError):
        rec.start()


@pytest.mark.parametrize("case, error, message", [
    ("seed 2**64-1", pyostrel.ConfigError, "seed must be a whole number >= 0 and <= "),
    ("name of 256 characters", pyostrel.RecordingPathError, "256 characters, at most 255"),
    ("name of 130 two-byte characters", pyostrel.RecordingPathError, "256 bytes, at most 255"),
])
def test_what_would_fail_the_write_is_refused_when_set(tool, small_config, case, error, message):
    with pytest.raises(error, match=message.replace("*", r"\*")):
        if case.startswith("seed"):
            small_config["module"]["signals"]["Hiss"]["waveform"]["seed"] = 2**64 - 1
            config.parse(json.dumps(small_config))
        elif "two-byte" in case:
            tool.rec.set_mdf_filename("E:\\" + "ä" * 126 + ".mf4")
        else:
            tool.rec.set_mdf_filename("E:\\" + "a" * 252 + ".mf4")
    assert tool.rec.get_state() == 0


@pytest.mark.parametrize("seed", [0, 2**64 - 2])
def test_largest_seed_records(open_tool, make_project, small_config, record, seed):
    small_config["module"]["signals"]["Hiss"]["waveform"]["seed"] = seed
    make_project(small_config)
    tool = open_tool()
    tool.rec.set_mdf_filename("E:\\seed.mf4")
    record(tool, 1)
    assert len(sim.read("E:\\seed.mf4")["Hiss"][1]) == 51


def test_name_of_255_characters_records(tool, record):
    name = "a" * 251 + ".mf4"
    tool.rec.set_mdf_filename("E:\\" + name)
    record(tool, 1)
    assert sorted(os.listdir(tool.drive)) == ["Proj", name]


@pytest.fixture
def private_temp(tmp_path, monkeypatch):
    """The system temp folder, private to the test (the last place a recording is kept)."""
    folder = tmp_path / "temp"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    return folder


def _kept_as(message):
    """The path at the end of "... kept as '<path>'", as the message quotes it (repr)."""
    return ast.literal_eval(message.rsplit("kept as ", 1)[1])


def _break_folder(tool):
    # A change after the file was chosen that no permission bit can stand for
    # when the tests run as root.
    (tool.drive / "runs" / "r.mf4").unlink(missing_ok=True)
    (tool.drive / "runs").rmdir()
    (tool.drive / "runs").write_text("now a file")


def _refuse(places):
    real = mdf.write

    def write(host_path, *args, **kwargs):
        if any(os.path.dirname(host_path).startswith(str(p)) for p in places):
            raise PermissionError(13, "Permission denied", host_path)
        return real(host_path, *args, **kwargs)
    return write


@pytest.mark.parametrize("failure, kept_in", [
    ("folder replaced by a file", "project"),
    ("permission denied", "project"),
    ("permission denied, project folder too", "temp"),
])
def test_failed_write_at_stop_keeps_recording_where_the_error_says(
        tool, record, private_temp, monkeypatch, failure, kept_in):
    tool.rec.set_mdf_filename("E:\\runs\\r.mf4")
    record(tool, 1)
    previous = (tool.drive / "runs" / "r.mf4").read_bytes()
    if failure.startswith("folder"):
        tool.rec.start()
        tool.app.start_data_acquisition()
        _break_folder(tool)
    else:
        refused = [tool.drive / "runs"] + ([tool.folder] if "project" in failure else [])
        monkeypatch.setattr(mdf, "write", _refuse(refused))
        tool.rec.start()
        tool.app.start_data_acquisition()
    tool.clock.sleep(2)
    with pytest.raises(pyostrel.RecordingPathError) as err:
        tool.app.stop_data_acquisition()
    message = str(err.value)
    assert "E:\\\\runs\\\\r.mf4" in message and "kept as" in message
    kept = _kept_as(message)
    folder = tool.folder if kept_in == "project" else private_temp / recorder.RECOVERY_FOLDER
    assert os.path.dirname(kept) == str(folder)
    assert os.path.basename(kept).startswith("r.recovered-") and kept.endswith(".mf4")
    assert len(sim.read(kept)["Fast"][1]) == 201
    assert tool.rec.get_state() == 0
    if failure.startswith("permission"):
        assert (tool.drive / "runs" / "r.mf4").read_bytes() == previous


def test_write_failing_everywhere_says_so(tool, record, private_temp, monkeypatch):
    monkeypatch.setattr(mdf, "write", _refuse([tool.drive, private_temp]))
    tool.rec.set_mdf_filename("E:\\x.mf4")
    with pytest.raises(pyostrel.RecordingPathError,
                       match="could not be kept elsewhere either .*Permission denied"):
        record(tool, 1)


def test_abandoned_recording_that_cannot_be_written_names_the_recovery_file(
        tool, monkeypatch, recwarn):
    tool.rec.set_mdf_filename("E:\\runs\\r.mf4")
    tool.rec.start()
    tool.app.start_data_acquisition()
    _break_folder(tool)
    tool.clock.sleep(1)
    del tool.app  # no exception can reach the script from here
    (notice,) = [w for w in recwarn.list if w.category is ResourceWarning]
    kept = _kept_as(str(notice.message))
    assert "dropped while recording" in str(notice.message)
    assert len(sim.read(kept)["Level"][1]) == 11


def _interrupt_once(monkeypatch, owner, name, after_call=False, calls_before=0):
    """Make ``owner.name`` raise KeyboardInterrupt once, as Ctrl-C would there."""
    real = getattr(owner, name)
    state = {"calls": 0, "fired": False}

    def interrupted(*args, **kwargs):
        state["calls"] += 1
        due = not state["fired"] and state["calls"] > calls_before
        if due and not after_call:
            state["fired"] = True
            raise KeyboardInterrupt
        result = real(*args, **kwargs)
        if due:
            state["fired"] = True
            raise KeyboardInterrupt
        return result
    monkeypatch.setattr(owner, name, interrupted)
    return state


# Where Ctrl-C lands while a stop writes the recording.
INTERRUPTS = {
    "while sampling": dict(owner=waveform, name="evaluate"),
    "while writing the file": dict(owner=mdf._HiddenHead, name="write", calls_before=2),
    "after the file took its name": dict(owner=os, name="replace", after_call=True),
}


@pytest.mark.parametrize("earlier", [False, True], ids=["no earlier file", "earlier recording"])
@pytest.mark.parametrize("where", INTERRUPTS)
def test_interrupt_during_the_write_keeps_the_recording(tool, record, monkeypatch, where, earlier):
    tool.rec.set_mdf_filename("E:\\run.mf4")
    if earlier:
        record(tool, 1)
    tool.rec.start()
    tool.app.start_data_acquisition()
    tool.clock.sleep(2)
    fired = _interrupt_once(monkeypatch, **INTERRUPTS[where])
    with pytest.raises(KeyboardInterrupt) as err:
        tool.app.stop_data_acquisition()
    assert fired["fired"] and tool.rec.get_state() == 0
    (kept,) = tool.folder.glob("run.recovered-*.mf4")
    assert len(sim.read(kept)["Fast"][1]) == 201
    if sys.version_info >= (3, 11):
        assert repr(str(kept)) in err.value.__notes__[0]
    files = {name: len(sim.read(tool.drive / name)["Fast"][1])
             for name in os.listdir(tool.drive) if name != "Proj"}
    finished = where == "after the file took its name"
    expected = {}
    if earlier:
        expected["run.1.mf4" if finished else "run.mf4"] = 101
    if finished:
        expected["run.mf4"] = 201
    assert files == expected  # no part file, no numbered name left over


def test_interrupt_during_stop_mse_keeps_the_recording_through_ostrel(ostrel, example_project,
                                                                     drives, clock, monkeypatch):
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        pytest.skip("SIGINT does not raise KeyboardInterrupt in this process")
    o = ostrel.Ostrel("E:\\Ostrel\\OstrelProject", "E:\\Ostrel\\OstrelProject\\config.ocf")
    o.set_log_name("run")
    o.start_mse()
    clock.sleep(2)
    real = mdf._HiddenHead.write
    calls = []

    def write(self, data):
        calls.append(len(data))
        if len(calls) == 3:
            signal.raise_signal(signal.SIGINT)  # Ctrl-C, halfway through the file
        return real(self, data)
    monkeypatch.setattr(mdf._HiddenHead, "write", write)
    with pytest.raises(KeyboardInterrupt):
        o.stop_mse()
    assert o.recoder.get_state() == 0
    (kept,) = example_project.glob("run.recovered-*.mf4")
    assert len(sim.read(kept)["EngineSpeed"][1]) == 501  # 2 s + 3 s post-trigger
    assert not (drives / "E" / "run.mf4").exists()
    o.close()


def test_every_reopen_of_the_tool_keeps_its_recording_through_ostrel(ostrel, example_project,
                                                                    drives, clock, recwarn):
    o = ostrel.Ostrel("E:\\Ostrel\\OstrelProject", "E:\\Ostrel\\OstrelProject\\config.ocf")
    for _ in range(50):
        o.init()  # a new application each round, as after a failed attempt
        o.set_log_name("run")
        o.start_mse()
        clock.sleep(1)
        o.stop_mse()
        o.close()
    names = ["run.mf4"] + [f"run.{n}.mf4" for n in range(1, 50)]
    assert sorted(os.listdir(drives / "E")) == sorted(names + ["Ostrel"])
    for name in names:
        assert len(sim.read(drives / "E" / name)["EngineSpeed"][1]) == 401  # 1 s + 3 s


@pytest.mark.skipif(not hasattr(os, "fork"), reason="fork() exists only on POSIX")
def test_forked_child_leaves_the_parents_recording_alone(run_script, drives):
    proc = run_script(RECORDING + """
read_end, write_end = os.pipe()
if os.fork() == 0:  # the child: waits for the parent's file, then ends normally
    os.close(write_end)
    os.read(read_end, 1)
    clock.sleep(2)
    sys.exit(0)
app.stop_data_acquisition()
os.write(write_end, b"written")
print("child exit status", os.waitstatus_to_exitcode(os.wait()[1]))
""", "-W", "always::ResourceWarning")
    assert proc.returncode == 0 and "child exit status 0" in proc.stdout, proc.stderr
    assert "ResourceWarning" not in proc.stderr
    assert sorted(os.listdir(drives / "E")) == ["Proj", "left.mf4"]
    data = sim.read("E:\\left.mf4")
    assert {name: len(d[1]) for name, d in data.items()} == TWO_SECONDS
