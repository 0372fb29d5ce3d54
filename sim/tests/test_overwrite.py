"""No recording overwritten unseen: an application's earlier recording at the
same path is kept under the next free number, the newest is at the path."""

import errno
import logging
import os
import shutil
import warnings
from types import SimpleNamespace

import pytest
from asammdf import MDF

import pyostrel


def _samples(path):
    with MDF(str(path)) as mdf:
        return len(mdf.get("Fast").samples)


@pytest.mark.parametrize("name, kept", [
    ("run.mf4", "run.1.mf4"),
    ("run.MF4", "run.1.MF4"),
    ("a.mf4.bak", "a.mf4.1.bak"),
    ("no_extension", "no_extension.1"),
])
def test_earlier_recording_of_the_application_kept_numbered(tool, record, caplog, name, kept):
    caplog.set_level(logging.INFO, logger="pyostrel")
    tool.rec.set_mdf_filename(f"E:\\out\\{name}")
    record(tool, 3)
    with pytest.warns(pyostrel.RecordingOverwriteWarning) as caught:
        record(tool, 1)
    folder = tool.drive / "out"
    assert sorted(os.listdir(folder)) == sorted([name, kept])
    assert (_samples(folder / name), _samples(folder / kept)) == (101, 301)
    (warning,) = caught.list
    assert issubclass(warning.category, UserWarning)
    (logged,) = [r for r in caplog.records if "earlier one was kept" in r.getMessage()]
    for text in (str(warning.message), logged.getMessage()):
        assert f"E:\\\\out\\\\{name}" in text and repr(str(folder / kept)) in text
    assert logged.levelname == "WARNING"


def test_name_in_other_case_is_the_same_file_on_windows(tool, record, recwarn):
    tool.rec.set_mdf_filename("E:\\run.mf4")
    record(tool, 3)
    tool.rec.set_mdf_filename("E:\\RUN.mf4")
    record(tool, 1)
    kept = [w for w in recwarn.list if w.category is pyostrel.RecordingOverwriteWarning]
    names = sorted(n for n in os.listdir(tool.drive) if n != "Proj")
    if os.name == "nt":  # one file under both names: the earlier recording is kept aside
        assert len(kept) == 1 and [n.lower() for n in names] == ["run.1.mf4", "run.mf4"]
        assert (_samples(tool.drive / "run.mf4"), _samples(tool.drive / "run.1.mf4")) == (101, 301)
    else:
        assert not kept and names == ["RUN.mf4", "run.mf4"]


def test_next_free_number_follows_the_highest(tool, record):
    tool.rec.set_mdf_filename("E:\\run.mf4")
    for stray in ("run.1.mf4", "run.4.mf4", "run.x.mf4"):
        (tool.drive / stray).write_text("not ours")
    record(tool, 1)
    with pytest.warns(pyostrel.RecordingOverwriteWarning, match=r"run\.5\.mf4"):
        record(tool, 2)
    with pytest.warns(pyostrel.RecordingOverwriteWarning, match=r"run\.6\.mf4"):
        record(tool, 3)
    assert [_samples(tool.drive / n) for n in ("run.5.mf4", "run.6.mf4", "run.mf4")] == \
        [101, 201, 301]
    assert (tool.drive / "run.4.mf4").read_text() == "not ours"


def _open_other_project(tool):
    """An application of a second project folder, E:\\Other, on the same device."""
    other = tool.drive / "Other"
    other.mkdir()
    shutil.copy(tool.folder / "config.ocf", other)
    app = pyostrel.Ostrel(project_path="E:\\Other")
    app.load_ocf_file(ocf_file="E:\\Other\\config.ocf")
    module = app.get_module_by_index(0)
    module.switch_ecu_on_offline(online=True)
    return SimpleNamespace(app=app, rec=app.get_recorder_by_index(0), clock=tool.clock)


@pytest.mark.parametrize("before", ["a file of someone else",
                                    "a recording of another project's application",
                                    "our recording, changed since"])
def test_file_no_application_of_the_project_wrote_is_replaced_as_before(
        tool, record, caplog, recwarn, before):
    caplog.set_level(logging.INFO, logger="pyostrel")
    target = tool.drive / "run.mf4"
    if before == "a file of someone else":
        target.write_text("old")
    elif before == "a recording of another project's application":
        other = _open_other_project(tool)
        other.rec.set_mdf_filename("E:\\run.mf4")
        record(other, 2)
    else:
        tool.rec.set_mdf_filename("E:\\run.mf4")
        record(tool, 2)
        target.write_bytes(target.read_bytes() + b"\0")
    tool.rec.set_mdf_filename("E:\\run.mf4")
    record(tool, 1)
    assert sorted(os.listdir(tool.drive)) == sorted(["Proj", "run.mf4"] + (
        ["Other"] if "another project" in before else []))
    assert _samples(target) == 101
    assert not [w for w in recwarn.list if w.category is pyostrel.RecordingOverwriteWarning]
    assert any("replaced a file that no application of this project wrote" in r.getMessage()
               for r in caplog.records)


@pytest.mark.parametrize("earlier", ["ended", "dropped", "still open"])
def test_recording_of_an_earlier_application_of_the_project_kept_numbered(
        open_tool, record, earlier):
    first = open_tool()
    first.rec.set_mdf_filename("E:\\run.mf4")
    record(first, 2)
    if earlier == "ended":
        first.app.exit()
    elif earlier == "dropped":
        del first
    second = open_tool()
    second.rec.set_mdf_filename("E:\\run.mf4")
    with pytest.warns(pyostrel.RecordingOverwriteWarning, match="an application of this project"):
        record(second, 1)
    assert (_samples(second.drive / "run.1.mf4"), _samples(second.drive / "run.mf4")) == (201, 101)


def test_copy_where_the_file_system_has_no_links(tool, record, monkeypatch):
    def no_link(src, dst):
        raise OSError(errno.EPERM, "Operation not permitted")
    monkeypatch.setattr(os, "link", no_link)
    tool.rec.set_mdf_filename("E:\\run.mf4")
    record(tool, 2)
    with pytest.warns(pyostrel.RecordingOverwriteWarning):
        record(tool, 1)
    assert (_samples(tool.drive / "run.1.mf4"), _samples(tool.drive / "run.mf4")) == (201, 101)


def test_measurement_restarted_by_get_sig_keeps_the_first_through_ostrel(ostrel, example_project,
                                                                        drives, clock):
    o = ostrel.Ostrel("E:\\Ostrel\\OstrelProject", "E:\\Ostrel\\OstrelProject\\config.ocf")
    o.set_log_name("run")
    o.start_mse()
    clock.sleep(2)
    o.stop_mse()
    o.get_sig("IdleSpeedTarget")  # starts a new measurement into the same file
    clock.sleep(1)
    with pytest.warns(pyostrel.RecordingOverwriteWarning) as caught:
        o.close()
    assert caught.list[0].filename == __file__  # points at the script's line
    with MDF(str(drives / "E" / "run.1.mf4")) as first, MDF(str(drives / "E" / "run.mf4")) as last:
        assert len(first.get("EngineSpeed").samples) == 501  # 2 s + 3 s post-trigger
        assert len(last.get("EngineSpeed").samples) == 401


def test_strict_run_fails_at_the_overwrite_and_loses_nothing(ostrel, example_project, drives):
    o = ostrel.Ostrel("E:\\Ostrel\\OstrelProject", "E:\\Ostrel\\OstrelProject\\config.ocf")
    o.set_log_name("run.mf4")
    o.start_mse()
    o.stop_mse()
    o.start_mse()
    with warnings.catch_warnings():
        warnings.simplefilter("error", pyostrel.RecordingOverwriteWarning)
        with pytest.raises(pyostrel.RecordingOverwriteWarning):
            o.stop_mse()
    assert o.recoder.get_state() == 0
    assert sorted(os.listdir(drives / "E")) == ["Ostrel", "run.1.mf4", "run.mf4"]
    o.close()


def test_failed_write_removes_the_numbered_name(tool, record, faults, monkeypatch, tmp_path):
    monkeypatch.setattr("tempfile.tempdir", str(tmp_path))
    tool.rec.set_mdf_filename("E:\\run.mf4")
    record(tool, 2)
    faults.arm("disk_full")
    with pytest.raises(pyostrel.RecordingPathError):
        record(tool, 1)
    assert sorted(os.listdir(tool.drive)) == ["Proj", "run.mf4"]
    assert _samples(tool.drive / "run.mf4") == 201


def test_strict_script_fails_at_the_overwriting_stop_and_keeps_both(run_script, drives):
    proc = run_script("""
import warnings
warnings.simplefilter("error", pyostrel.RecordingOverwriteWarning)
rec.set_mdf_filename("E:\\\\run.mf4")
for seconds in (2, 1):
    rec.start()
    app.start_data_acquisition()
    clock.sleep(seconds)
    app.stop_data_acquisition()
print("not strict")
""")
    assert proc.returncode == 1 and "not strict" not in proc.stdout
    assert "pyostrel.errors.RecordingOverwriteWarning: recording" in proc.stderr
    assert [_samples(drives / "E" / name) for name in ("run.1.mf4", "run.mf4")] == [201, 101]
