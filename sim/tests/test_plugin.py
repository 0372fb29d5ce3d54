"""The pytest plugin that ships with the simulated tool, run as a user's suite would."""

import pytest

import pyostrel

EXAMPLE_TEST = '''
from pyostrel import sim


def test_idle_speed_step(ostrel_tool, ostrel_clock):
    ostrel_tool.set_log_name("step.mf4")
    ostrel_tool.start_mse()
    ostrel_clock.sleep(2)
    ostrel_tool.set_sig("IdleSpeedTarget", 1100)
    ostrel_tool.stop_mse()  # its 3 s post-trigger wait runs on the virtual clock
    speed = sim.read("E:\\\\step.mf4")["EngineSpeed"][1]
    assert len(speed) == 501 and abs(speed[-1] - 1100) < 30
    assert ostrel_clock.monotonic() == 5
'''

# The README's test of a script's retry path.
RETRY_TEST = '''
import pytest

import pyostrel
from pyostrel import sim


def record_step(tool, wait):
    """The script under test: retries once when the device drops out."""
    for attempt in (1, 2):
        try:
            tool.set_log_name("step.mf4")
            tool.start_mse()
            wait(2)
            tool.set_sig("IdleSpeedTarget", 1100)
            wait(2)
            tool.stop_mse()
            return attempt
        except pyostrel.DeviceOfflineError:
            tool.close()  # the next start_mse opens the tool again
    raise RuntimeError("the device dropped out twice")


def test_record_step_retries_after_the_device_drops_out(ostrel_tool, ostrel_clock, ostrel_faults):
    ostrel_faults.arm("device_offline", at=1)  # 1 s into the first attempt
    with pytest.warns(pyostrel.RecordingOverwriteWarning, match=r"step\\.1\\.mf4"):
        assert record_step(ostrel_tool, ostrel_clock.sleep) == 2
    first = sim.read("E:\\\\step.1.mf4")["EngineSpeed"][1]  # kept: up to the drop-out
    assert len(first) == 101
    speed = sim.read("E:\\\\step.mf4")["EngineSpeed"][1]  # the second attempt's
    assert len(speed) == 701 and abs(speed[-1] - 1100) < 30


def test_record_step_gives_up_on_a_dead_device(ostrel_tool, ostrel_clock, ostrel_faults):
    ostrel_faults.arm("device_offline", at=1)
    ostrel_faults.arm("switch_ecu_on_offline", always=True)  # it never comes back
    with pytest.raises(RuntimeError, match="dropped out twice"):
        record_step(ostrel_tool, ostrel_clock.sleep)
'''


@pytest.fixture
def suite(pytester):
    """Runs a user's test file in a fresh pytest process; returns (result, basetemp)."""
    def run(source, *args):
        pytester.makepyfile(test_user=source)
        basetemp = pytester.path / "basetemp"
        # The user's folder is its own rootdir even where the suite's temporary
        # folder lies inside a checkout whose ini would claim it.
        if not (pytester.path / "tox.ini").exists():
            pytester.makeini("[pytest]\n")
        result = pytester.runpytest_subprocess("-p", "no:cacheprovider",
                                               f"--basetemp={basetemp}", *args)
        return result, basetemp
    return run


def test_readme_example_passes_and_keeps_its_recording(suite):
    pytest.importorskip("ostrel")
    result, basetemp = suite(EXAMPLE_TEST)
    result.assert_outcomes(passed=1)
    (kept,) = basetemp.glob("test_idle_speed_step0/drives/E/step.mf4")
    assert kept.stat().st_size > 0


def test_tool_left_measuring_is_closed_and_its_recording_written(suite):
    pytest.importorskip("ostrel")
    result, basetemp = suite('''
def test_measure(ostrel_tool, ostrel_clock):
    ostrel_tool.start_mse()
    ostrel_clock.sleep(1)
    assert ostrel_tool.recoder.get_state() == 2
''', "-W", "error::ResourceWarning")  # closed by the fixture, not abandoned
    result.assert_outcomes(passed=1)
    from pyostrel import sim
    (kept,) = basetemp.glob("test_measure0/drives/E/Ostrel/OstrelProject/Recording.mf4")
    assert len(sim.read(kept)["EngineSpeed"][1]) == 401  # 1 s + 3 s post-trigger


def test_recording_beside_the_drives_goes_to_the_host_path(suite):
    # On Windows tmp_path is on the host's drive C:, beside the simulated E:.
    pytest.importorskip("ostrel")
    result, _ = suite('''
from pyostrel import sim

def test_to_tmp_path(ostrel_tool, ostrel_clock, tmp_path):
    ostrel_tool.set_log_dir(str(tmp_path / "runs"))
    ostrel_tool.set_log_name("here.mf4")
    ostrel_tool.start_mse()
    ostrel_clock.sleep(1)
    ostrel_tool.stop_mse()
    assert len(sim.read(str(tmp_path / "runs" / "here.mf4"))["EngineSpeed"][1]) == 401
''')
    result.assert_outcomes(passed=1)


def test_readme_retry_example_passes_with_no_fault_left_armed(suite):
    pytest.importorskip("ostrel")
    result, _ = suite(RETRY_TEST + '''

def test_afterwards_nothing_is_armed():
    assert sim.faults.armed == []
''', "-W", "error::pyostrel.RecordingOverwriteWarning")
    result.assert_outcomes(passed=3)


def test_faults_left_armed_are_disarmed_before_the_tool_is_closed(suite):
    pytest.importorskip("ostrel")
    result, basetemp = suite('''
def test_left_armed(ostrel_tool, ostrel_faults):
    ostrel_tool.start_mse()
    ostrel_faults.arm("recorder.stop", always=True, expect_fire=False)
    ostrel_faults.arm("exit", always=True, expect_fire=False)
''', "-W", "error::ResourceWarning")  # closed by the fixture, not abandoned
    result.assert_outcomes(passed=1)
    from pyostrel import sim
    (kept,) = basetemp.glob("test_left_armed0/drives/E/Ostrel/OstrelProject/Recording.mf4")
    assert len(sim.read(kept)["EngineSpeed"][1]) == 301


def test_project_from_ini_option(suite, pytester):
    pytest.importorskip("ostrel")
    project = pytester.mkdir("bench_project")
    (project / "device.ocf").write_text(
        '{"module": {"name": "Mine", "calibration": {"Gain": {"kind": "scalar", "value": 4}},'
        ' "signals": {"Out": {"rate": 10, "waveform": {"kind": "constant", "value": "Gain"}}}}}')
    pytester.makeini("[pytest]\nostrel_sim_project = bench_project\nostrel_sim_config = device.ocf\n")
    result, _ = suite('''
def test_mine(ostrel_tool, ostrel_project, ostrel_drives):
    assert ostrel_tool.get_sig("Gain") == 4.0
    assert ostrel_project.folder == ostrel_drives / "E" / "Ostrel" / "OstrelProject"
''')
    result.assert_outcomes(passed=1)


def test_fixtures_for_scripts_that_use_pyostrel_directly(suite):
    # ostrel_drives and ostrel_clock serve scripts that use pyostrel directly.
    result, _ = suite('''
import pyostrel

def test_direct(ostrel_drives, ostrel_clock):
    (ostrel_drives / "E" / "P").mkdir()
    app = pyostrel.Ostrel(project_path="E:\\\\P")
    assert app._session.clock is ostrel_clock
    app.exit()
''')
    result.assert_outcomes(passed=1)


def test_plugin_is_inert_until_asked(suite):
    result, _ = suite('''
import sys

def test_nothing_imported():
    assert "pyostrel" not in sys.modules and "ostrel" not in sys.modules
''')
    result.assert_outcomes(passed=1)
    listed = suite("", "--fixtures")[0].stdout.str()
    assert all(name in listed for name in
               ("ostrel_drives", "ostrel_clock", "ostrel_project", "ostrel_faults", "ostrel_tool"))


def test_project_served_from_a_description(suite, pytester):
    pytest.importorskip("ostrel")
    from sample_files import ENGINE_PROJECT as example
    if not example.is_dir():
        pytest.skip("the examples are not here")
    import shutil
    shutil.copytree(example, pytester.path / "engine")
    pytester.makeini("[pytest]\nostrel_sim_project = engine\nostrel_sim_config = engine.ocf\n")
    result, basetemp = suite('''
from pyostrel import sim

def test_engine(ostrel_tool, ostrel_clock):
    assert ostrel_tool.get_sig("IgnitionAdvance")[4] == [30.0, 25.0, 19.0]
    ostrel_tool.set_log_name("engine.mf4")
    ostrel_tool.start_mse()
    ostrel_clock.sleep(1)
    ostrel_tool.stop_mse()
    assert len(sim.read("E:\\\\engine.mf4")["EngineSpeed"][1]) == 401
''')
    result.assert_outcomes(passed=1)


# Two recordings into one file: the second one keeps the first as run.1.mf4.
OVERWRITE_TEST = '''
import pyostrel


def test_records_twice(ostrel_project, ostrel_clock):
    app = pyostrel.Ostrel(project_path=ostrel_project.path)
    app.load_ocf_file(ocf_file=ostrel_project.ocf)
    app.get_module_by_index(0).switch_ecu_on_offline(online=True)
    rec = app.get_recorder_by_index(0)
    rec.set_mdf_filename("E:\\\\run.mf4")
    for seconds in (2, 1):
        rec.start()
        app.start_data_acquisition()
        ostrel_clock.sleep(seconds)
        app.stop_data_acquisition()
    app.exit()
'''


@pytest.mark.parametrize("switch", [None, "-W", "ini"])
def test_strict_switch_fails_the_overwriting_stop_and_keeps_both(suite, pytester, switch):
    strict = "error::pyostrel.RecordingOverwriteWarning"
    args = ("-W", strict) if switch == "-W" else ()
    if switch == "ini":
        pytester.makeini(f"[pytest]\nfilterwarnings = {strict}\n")
    result, basetemp = suite(OVERWRITE_TEST, *args)
    if switch is None:
        result.assert_outcomes(passed=1, warnings=1)
    else:
        result.assert_outcomes(failed=1)
        result.stdout.fnmatch_lines(["*pyostrel.errors.RecordingOverwriteWarning: recording*"])
    from pyostrel import sim
    drive = basetemp / "test_records_twice0" / "drives" / "E"
    assert [len(sim.read(drive / name)["EngineSpeed"][1]) for name in ("run.1.mf4", "run.mf4")] \
        == [201, 101]


# Faults armed on pyostrel directly; "faulty" is a project that declares one.
UNFIRED_TESTS = '''
import pytest

import pyostrel


@pytest.fixture
def module(ostrel_project, ostrel_clock):
    app = pyostrel.Ostrel(project_path=ostrel_project.path)
    app.load_ocf_file(ocf_file=ostrel_project.ocf)
    module = app.get_module_by_index(0)
    module.switch_ecu_on_offline(online=True)
    yield module
    app.exit()


def test_never_fired(module, ostrel_faults):
    ostrel_faults.arm("write:IdleSpeedTarget", always=True)


def test_two_never_fired(module, ostrel_faults):
    ostrel_faults.arm("recorder.start", after=1)
    ostrel_faults.arm("device_offline", at=12)
    assert module.get_calibration_object("IdleSpeedTarget").value == 800


def test_armed_in_case(module, ostrel_faults):
    ostrel_faults.arm("write:IdleSpeedTarget", always=True, expect_fire=False)


def test_fired(module, ostrel_faults):
    ostrel_faults.arm("read:IdleSpeedTarget")
    with pytest.raises(pyostrel.StateError):
        module.get_calibration_object("IdleSpeedTarget").value


def test_disarmed_by_the_test(module, ostrel_faults):
    ostrel_faults.arm("exit").disarm()


def test_failing_for_its_own_reason(module, ostrel_faults):
    ostrel_faults.arm("exit")
    assert module.online is False


@pytest.mark.xfail(reason="fails before the fault can fire", strict=True)
def test_expected_to_fail(module, ostrel_faults):
    ostrel_faults.arm("exit")
    raise RuntimeError("early")


@pytest.mark.ostrel_project("faulty")
def test_declared_by_the_project(module, ostrel_faults):
    assert [fault.declared for fault in ostrel_faults.armed] == [True]
'''


def test_fault_armed_in_a_passed_test_that_never_fired_fails_it(suite, pytester):
    faulty = pytester.mkdir("faulty")
    (faulty / "config.ocf").write_text(
        '{"module": {"name": "Mine", "calibration": {"Gain": {"kind": "scalar", "value": 4}}},'
        ' "faults": [{"site": "recorder.start", "after": 5}]}')
    result, _ = suite(UNFIRED_TESTS, "-rA")
    result.assert_outcomes(passed=6, failed=1, errors=2, xfailed=1)
    result.stdout.fnmatch_lines([
        "*_ ERROR at teardown of test_never_fired _*",
        "fault 'write:IdleSpeedTarget' (every call, 0 calls counted) was armed in this test but "
        "never fired; if it is there only in case, arm it with expect_fire=False",
        "*_ ERROR at teardown of test_two_never_fired _*",
        "2 faults armed in this test never fired: 'recorder.start' (after 1 call, 0 calls "
        "counted), 'device_offline' (at 12 s, 2 calls counted); arm a fault that is there only "
        "in case with expect_fire=False",
    ])
    errors = [line for line in result.stdout.lines if line.startswith("ERROR ")]
    assert [line.split(" - ")[0] for line in errors] == [
        "ERROR test_user.py::test_never_fired", "ERROR test_user.py::test_two_never_fired"]


def test_fault_names_checked_against_the_project_through_the_module(suite):
    pytest.importorskip("ostrel")
    result, _ = suite('''
import ostrel


def test_typo_refused_when_armed(ostrel_tool, ostrel_faults):
    ostrel_faults.arm("write:IdleSpeedTarge", always=True)


def test_typo_refused_when_the_project_loads(ostrel_project, ostrel_clock, ostrel_faults):
    ostrel_faults.arm("read:IgnitionAdvanc")
    ostrel.Ostrel(ostrel_project.path, ostrel_project.ocf)


def test_unfired_behind_the_tool(ostrel_tool, ostrel_faults):
    ostrel_faults.arm("write:IdleSpeedTarget", always=True)
    assert ostrel_tool.get_sig("IdleSpeedTarget") == 800.0
''')
    result.assert_outcomes(passed=1, failed=2, errors=1)
    result.stdout.fnmatch_lines([
        "*_ ERROR at teardown of test_unfired_behind_the_tool _*",
        "fault 'write:IdleSpeedTarget' (every call, 0 calls counted) was armed in this test but "
        "never fired*",
        "E *ValueError: cannot arm a fault at 'write:IdleSpeedTarge': device module 'EngineECU' "
        "has no calibration object named 'IdleSpeedTarge' (it has IdleSpeedTarget, "
        "IdleSpeedRipple)",
        "E *ValueError: configuration 'E:\\\\Ostrel\\\\OstrelProject\\\\config.ocf' "
        "refused while fault 'read:IgnitionAdvanc' is armed: device module 'EngineECU' has no "
        "calibration object named 'IgnitionAdvanc' (it has IgnitionAdvance); disarm the fault "
        "or correct its site",
    ])


MINE = ('{"module": {"name": "Mine", "calibration": {"Gain": {"kind": "scalar", "value": %d}},'
        ' "signals": {"Out": {"rate": 10, "waveform": {"kind": "constant", "value": "Gain"}}}}}')


def test_script_naming_its_own_project_path_runs_on_a_placed_project(suite, pytester):
    pytest.importorskip("ostrel")
    from pathlib import Path
    examples = Path(__file__).resolve().parents[2] / "examples"
    if not (examples / "read_map_from_description.py").is_file():
        pytest.skip("the repository's examples/ are not here")
    import shutil
    shutil.copytree(examples / "drives/E/Ostrel/EngineProject", pytester.path / "engine")
    result, basetemp = suite(f'''
import runpy
import sys


def test_read_map(ostrel_make_project, ostrel_clock, ostrel_drives, monkeypatch, capsys):
    project = ostrel_make_project("engine", at=r"E:\\Ostrel\\EngineProject")
    assert (project.path, project.ocf) == (r"E:\\Ostrel\\EngineProject",
                                           r"E:\\Ostrel\\EngineProject\\engine.ocf")
    assert project.folder == ostrel_drives / "E" / "Ostrel" / "EngineProject"
    monkeypatch.setattr(sys, "argv", ["read_map_from_description.py"])
    runpy.run_path({str(examples / "read_map_from_description.py")!r}, run_name="__main__")
    out = capsys.readouterr().out
    assert "EngineSpeed: 301 samples [rpm]" in out
    assert ostrel_clock.monotonic() > 0  # its waits passed on the virtual clock
''')
    result.assert_outcomes(passed=1)
    assert (basetemp / "test_read_map0/drives/E/engine_run.mf4").is_file()


def test_marker_places_the_project_of_ostrel_tool(suite, pytester):
    pytest.importorskip("ostrel")
    for name, gain in (("bench", 4), ("other", 7)):
        pytester.mkdir(name)
        (pytester.path / name / "device.ocf").write_text(MINE % gain)
    result, _ = suite(r'''
import pytest

pytestmark = pytest.mark.ostrel_project("bench", at="D:/Bench/Mine")


def test_module_marker(ostrel_tool, ostrel_project, ostrel_drives):
    assert ostrel_tool.get_sig("Gain") == 4.0
    assert ostrel_project.path == r"D:\Bench\Mine"
    assert ostrel_project.ocf == r"D:\Bench\Mine\device.ocf"  # its only .ocf file
    assert ostrel_project.folder == ostrel_drives / "D" / "Bench" / "Mine"


@pytest.mark.ostrel_project("other", ocf="device.ocf")
def test_closest_marker(ostrel_tool, ostrel_project):
    assert ostrel_tool.get_sig("Gain") == 7.0
    assert ostrel_project.path == r"E:\Ostrel\OstrelProject"


@pytest.mark.ostrel_project("bench", where="D:/Bench")
def test_marker_with_a_wrong_argument(ostrel_project):
    pass
''', "--strict-markers")
    result.assert_outcomes(passed=2, errors=1)
    result.stdout.fnmatch_lines(["E *TypeError: @pytest.mark.ostrel_project: *"
                                 "unexpected keyword argument 'where'"])


@pytest.fixture
def project_folders(tmp_path):
    """Source folders: one with a single .ocf, one with two, one with none."""
    for name, files_ in (("one", ["engine.ocf"]), ("two", ["a.ocf", "b.ocf"]), ("none", [])):
        (tmp_path / name).mkdir()
        for file in files_:
            (tmp_path / name / file).write_text(MINE % 1)
    return tmp_path


def test_placed_where_asked(ostrel_make_project, project_folders, ostrel_drives, clock):
    project = ostrel_make_project(project_folders / "one", at="E:/Ostrel/Mine/")
    assert (project.path, project.ocf) == ("E:\\Ostrel\\Mine", "E:\\Ostrel\\Mine\\engine.ocf")
    assert (project.folder / "engine.ocf").read_text() == MINE % 1
    named = ostrel_make_project(str(project_folders / "two"), at="F:\\P", ocf="b.ocf")
    assert (named.ocf, named.folder) == ("F:\\P\\b.ocf", ostrel_drives / "F" / "P")
    app = pyostrel.Ostrel(project_path=named.path)
    app.load_ocf_file(ocf_file=named.ocf)
    app.exit()
    demo = ostrel_make_project(at="E:\\Demo")  # the default project, elsewhere
    assert demo.ocf == "E:\\Demo\\config.ocf" and (demo.folder / "config.ocf").is_file()


@pytest.mark.parametrize("source, kwargs, error, match", [
    ("one", {"at": "E:"}, ValueError, r"at must be a folder on a drive, such as "
                                      r"E:\\Ostrel\\Project, not 'E:'"),
    ("one", {"at": "E:\\"}, ValueError, "a folder on a drive"),
    ("one", {"at": "Ostrel\\Mine"}, ValueError, "a folder on a drive"),
    ("one", {"at": "\\\\server\\share\\Mine"}, ValueError, "a folder on a drive"),
    ("one", {"at": 5}, TypeError, "at must be a drive path"),
    ("one", {"ocf": 5}, TypeError, "ocf must be a file name in the project folder, not 5"),
    ("one", {"at": "E:\\Mine?"}, pyostrel.InvalidPathError, "'Mine\\?' contains '\\?'"),
    ("missing", {}, FileNotFoundError, "no project folder .*missing.* to place at"),
    ("two", {}, ValueError, "holds a.ocf, b.ocf: name its configuration file with ocf="),
    ("none", {}, ValueError, "holds no .ocf file: name its configuration file with ocf="),
    ("one", {"at": "E:\\Ostrel\\OstrelProject"}, FileExistsError,
     r"cannot place a project at 'E:\\\\Ostrel\\\\OstrelProject': .* exists"),
])
def test_placing_refused(ostrel_make_project, ostrel_project, project_folders, source, kwargs,
                         error, match):
    with pytest.raises(error, match=match):
        ostrel_make_project(project_folders / source, **kwargs)


def test_placing_where_the_drives_of_the_test_do_not_reach_refused(
        ostrel_make_project, project_folders, monkeypatch, tmp_path):
    monkeypatch.setenv("OSTREL_SIM_DRIVES", str(tmp_path / "elsewhere"))
    with pytest.raises(ValueError, match=r"'E:\\\\P': it maps to .*elsewhere.*, outside the "
                                         r"test's drives"):
        ostrel_make_project(project_folders / "one", at="E:\\P")
    assert not (tmp_path / "elsewhere").exists()
