"""Faults on demand, on the simulated package itself: where, when, what they raise."""

import copy
import json
import logging

import pytest

import pyostrel
from pyostrel import config, sim


# site -> (one call of that site on a tool, the exception it raises by default)
CALLS = {
    "open": (lambda t, o: pyostrel.Ostrel(project_path="E:\\Proj"), pyostrel.StateError),
    "load_ocf_file": (lambda t, o: t.app.load_ocf_file(ocf_file="E:\\Proj\\config.ocf"),
                      pyostrel.ConfigError),
    "switch_ecu_on_offline": (lambda t, o: t.mod.switch_ecu_on_offline(online=True),
                              pyostrel.DeviceOfflineError),
    "start_data_acquisition": (lambda t, o: t.app.start_data_acquisition(), pyostrel.StateError),
    "stop_data_acquisition": (lambda t, o: t.app.stop_data_acquisition(), pyostrel.StateError),
    "recorder.get_state": (lambda t, o: t.rec.get_state(), pyostrel.StateError),
    "recorder.set_mdf_filename": (lambda t, o: t.rec.set_mdf_filename("E:\\f.mf4"),
                                  pyostrel.RecordingPathError),
    "recorder.start": (lambda t, o: t.rec.start(), pyostrel.StateError),
    "recorder.stop": (lambda t, o: t.rec.stop(), pyostrel.StateError),
    "read:Gain": (lambda t, o: t.mod.get_calibration_object("Gain").value, pyostrel.StateError),
    "read:*": (lambda t, o: t.mod.get_calibration_object("Map").values, pyostrel.StateError),
    "write:Curve": (lambda t, o: setattr(t.mod.get_calibration_object("Curve"), "values", [0, 50]),
                    pyostrel.CalibrationValueError),
    "exit": (lambda t, o: o().app.exit(), pyostrel.StateError),  # a new application each time
}
# rule -> (arguments of arm, which of four calls one second apart fail; the
# clock reads 100 at the first)
RULES = {
    "once": ({}, [True, False, False, False]),
    "every call": ({"always": True}, [True, True, True, True]),
    "after 2 calls": ({"after": 2}, [False, False, True, False]),
    "at a time": ({"at": 100.5}, [False, True, False, False]),
    "after 1, then always": ({"after": 1, "always": True}, [False, True, True, True]),
}


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize("site", CALLS)
def test_call_site_fires_by_its_rule(open_tool, clock, faults, site, rule):
    call, error = CALLS[site]
    kwargs, expected = RULES[rule]
    tool = open_tool()
    fault = faults.arm(site, **kwargs)
    failed = []
    for _ in expected:
        try:
            call(tool, open_tool)
        except pyostrel.OstrelError as exc:
            assert type(exc) is error and f"injected fault at {site.replace('*', 'Map')!r}" \
                in str(exc), exc
            failed.append(True)
        else:
            failed.append(False)
        clock.sleep(1)
    assert failed == expected
    assert fault.fired == sum(expected) and fault.armed == kwargs.get("always", False)
    assert (fault in faults.armed) == fault.armed


@pytest.mark.parametrize("rule", ["once", "after 2 calls", "at a time"])
@pytest.mark.parametrize("event, error", [("device_offline", pyostrel.DeviceOfflineError),
                                          ("application_ended", pyostrel.ApplicationEndedError)])
def test_event_takes_effect_by_its_rule_and_stays(tool, clock, faults, event, error, rule):
    kwargs, fires = RULES[rule]
    faults.arm(event, **kwargs)
    failed = []
    for _ in fires:
        try:
            tool.rec.start()
        except error:
            failed.append(True)
        else:
            failed.append(False)
        clock.sleep(1)
    assert failed == [i >= fires.index(True) for i in range(len(fires))]


def test_fault_leaves_the_call_undone(tool, faults):
    faults.arm("write:Gain")
    with pytest.raises(pyostrel.CalibrationValueError, match="refused the write for .*'Gain'"):
        tool.mod.get_calibration_object("Gain").value = 5
    assert tool.mod.get_calibration_object("Gain").value == 2.0
    faults.arm("recorder.start")
    with pytest.raises(pyostrel.StateError):
        tool.rec.start()
    assert tool.rec.get_state() == 0


def test_read_fault_names_one_object_only(tool, faults):
    faults.arm("read:Curve", always=True)
    assert tool.mod.get_calibration_object("Gain").value == 2.0
    with pytest.raises(pyostrel.StateError, match="'Curve'"):
        tool.mod.get_calibration_object("Curve").values


@pytest.mark.parametrize("error, message, raised, text", [
    (TimeoutError, None, TimeoutError, "injected fault at 'recorder.start': the recorder refused"),
    (None, "no licence", pyostrel.StateError, "injected fault at 'recorder.start': no licence"),
    (ConnectionResetError(104, "reset"), None, ConnectionResetError, "reset"),
])
def test_error_and_message_chosen_by_the_test(tool, faults, error, message, raised, text):
    faults.arm("recorder.start", error, message=message)
    with pytest.raises(raised) as err:
        tool.rec.start()
    assert type(err.value) is raised and text in str(err.value)


def test_disarming(tool, faults):
    one = faults.arm("recorder.start", always=True)
    faults.arm("recorder.stop", always=True)
    faults.arm("recorder.stop", after=3)
    one.disarm()
    one.disarm()
    tool.rec.start()
    faults.disarm("recorder.stop")
    tool.rec.stop()
    assert faults.armed == []
    faults.arm("exit")
    faults.disarm()
    tool.app.exit()


@pytest.mark.parametrize("site, kwargs, error", [
    ("recorder.begin", {}, ValueError),
    ("read", {}, ValueError),
    ("read:", {}, ValueError),
    ("exit:now", {}, ValueError),
    (7, {}, TypeError),
    ("exit", {"after": -1}, ValueError),
    ("exit", {"after": 1.0}, ValueError),
    ("exit", {"at": float("nan")}, ValueError),
    ("exit", {"always": "yes"}, TypeError),
    ("exit", {"error": "boom"}, TypeError),
    ("device_offline", {"error": TimeoutError}, TypeError),
    ("disk_full", {"message": "full"}, TypeError),
])
def test_arm_refuses_what_cannot_fire(faults, site, kwargs, error):
    with pytest.raises(error):
        faults.arm(site, **kwargs)
    assert faults.armed == []


def test_each_fault_logged_when_armed_when_it_fires_and_when_disarmed(tool, faults, caplog):
    caplog.set_level(logging.INFO, logger="pyostrel")
    faults.arm("recorder.start", after=1)
    tool.rec.start()
    with pytest.raises(pyostrel.StateError):
        tool.rec.start()
    faults.arm("device_offline", at=500).disarm()
    lines = [(r.levelname, r.getMessage()) for r in caplog.records if "fault" in r.getMessage()]
    assert lines == [
        ("INFO", "fault armed: 'recorder.start' after 1 call, raises StateError"),
        ("WARNING", "fault fired: 'recorder.start' after 1 call: raising StateError: injected "
                    "fault at 'recorder.start': the recorder refused to start"),
        ("INFO", "fault armed: 'device_offline' at 500 s, raises DeviceOfflineError on every "
                 "later read, write and recording call, until switched online"),
        ("INFO", "fault disarmed: 'device_offline' at 500 s"),
    ]


# -- faults with state ---------------------------------------------------------

def test_device_offline_cuts_the_recording_and_refuses_device_calls_until_online(
        tool, faults, clock):
    handle = tool.mod.get_calibration_object("Gain")
    tool.rec.set_mdf_filename("E:\\cut.mf4")
    tool.rec.start()
    tool.app.start_data_acquisition()
    faults.arm("device_offline", at=102)
    clock.sleep(5)
    assert tool.rec.get_state() == pyostrel.RecorderState.INTERRUPTED  # noticed here
    assert len(sim.read("E:\\cut.mf4")["Fast"][1]) == 201  # 2 s, up to the drop
    calls = [tool.rec.start, tool.rec.stop, lambda: tool.rec.set_mdf_filename("E:\\x.mf4"),
             tool.app.start_data_acquisition, tool.app.stop_data_acquisition,
             lambda: tool.mod.get_calibration_object("Gain"),
             lambda: setattr(handle, "value", 3.0), lambda: handle.value]
    for call in calls:
        with pytest.raises(pyostrel.DeviceOfflineError,
                           match="went offline .*'device_offline' at 102 s"):
            call()
    assert not tool.mod.online and faults.armed == []  # it fired once; the state stays
    tool.mod.switch_ecu_on_offline(online=True)
    assert tool.rec.get_state() == 0
    assert [call() for call in calls][-1] == 3.0


def test_device_offline_waits_for_a_device_online(make_project, clock, faults):
    make_project()
    faults.arm("device_offline")  # before the tool is even opened
    app = pyostrel.Ostrel(project_path="E:\\Proj")
    app.load_ocf_file(ocf_file="E:\\Proj\\config.ocf")
    module = app.get_module_by_index(0)
    module.switch_ecu_on_offline(online=True)
    assert [f.calls for f in faults.armed] == [0]
    with pytest.raises(pyostrel.DeviceOfflineError, match="went offline"):
        module.get_calibration_object("Gain")
    app.exit()


def test_device_offline_drops_a_handle_fetched_before(tool, faults):
    gain = tool.mod.get_calibration_object("Gain")
    faults.arm("device_offline")
    for use in (lambda: gain.value, lambda: setattr(gain, "value", 1.0)):
        with pytest.raises(pyostrel.DeviceOfflineError):
            use()
    assert tool.rec.get_state() == 0  # nothing was recording


def test_application_ended_from_outside(tool, faults, clock):
    tool.rec.set_mdf_filename("E:\\last.mf4")
    tool.rec.start()
    tool.app.start_data_acquisition()
    faults.arm("application_ended", at=101)
    clock.sleep(3)
    for call in (tool.rec.start, tool.app.stop_data_acquisition,
                 lambda: tool.app.get_module_by_index(0),
                 lambda: tool.mod.switch_ecu_on_offline(online=True)):
        with pytest.raises(pyostrel.ApplicationEndedError, match="ended from outside"):
            call()
    assert tool.app.exit() is None and tool.rec.get_state() == 0
    assert len(sim.read("E:\\last.mf4")["Fast"][1]) == 101  # written, up to 101 s


def test_disk_full_keeps_the_previous_file(tool, faults, record, monkeypatch, tmp_path):
    monkeypatch.setattr("tempfile.tempdir", str(tmp_path))
    tool.rec.set_mdf_filename("E:\\full.mf4")
    record(tool, 1)
    previous = (tool.drive / "full.mf4").read_bytes()
    faults.arm("disk_full")
    with pytest.raises(pyostrel.RecordingPathError, match="No space left on device") as err:
        record(tool, 2)
    assert (tool.drive / "full.mf4").read_bytes() == previous
    kept = str(err.value).rsplit("kept as ", 1)[1].strip("'")
    assert len(sim.read(kept)["Fast"][1]) == 201
    assert sorted(p.name for p in tool.drive.iterdir()) == ["Proj", "full.mf4"]
    with pytest.warns(pyostrel.RecordingOverwriteWarning):
        record(tool, 1)  # fired once: the next one is written (over the first)


# -- declared in the configuration file ----------------------------------------

def test_faults_declared_in_the_configuration(make_project, small_config, open_tool, clock,
                                             faults):
    small_config["faults"] = [
        {"site": "write:Gain", "always": True, "message": "flash locked"},
        {"site": "recorder.start", "after": 1},
        {"site": "device_offline", "at": 4},
    ]
    make_project(small_config)
    tool = open_tool()
    with pytest.raises(pyostrel.CalibrationValueError, match="flash locked"):
        tool.mod.get_calibration_object("Gain").value = 1
    tool.rec.start()
    with pytest.raises(pyostrel.StateError):
        tool.rec.start()
    clock.sleep(4)  # device time 4 s: the application opened at the clock's 100 s
    with pytest.raises(pyostrel.DeviceOfflineError, match="at 104 s"):
        tool.app.start_data_acquisition()
    # They belong to that application: one without them is untouched, and they end with it.
    other = pyostrel.Ostrel(project_path="E:\\Proj")
    other.exit()
    assert len(faults.armed) == 1
    tool.app.exit()
    assert faults.armed == []


def test_loading_another_configuration_replaces_declared_faults(make_project, small_config,
                                                                open_tool, faults):
    declared = copy.deepcopy(small_config)
    declared["faults"] = [{"site": "recorder.start", "always": True}]
    folder = make_project(declared)
    (folder / "plain.ocf").write_text(json.dumps(small_config))
    tool = open_tool()
    tool.app.load_ocf_file(ocf_file="E:\\Proj\\plain.ocf")
    tool.rec.start()
    assert faults.armed == []


@pytest.mark.parametrize("faults_value, message", [
    ({"site": "exit"}, "faults must be a list"),
    (["exit"], r"faults\[0\] must be an object with a 'site'"),
    ([{"site": "exit", "when": 1}], r"faults\[0\] has an unknown key 'when'"),
    ([{"site": "open"}], "'open' cannot be declared here"),
    ([{"site": "read:Nope"}], "no calibration object named 'Nope'"),
    ([{"site": "halt"}], "unknown fault site 'halt'"),
    ([{"site": "exit", "after": -2}], "after must be a whole number"),
    ([{"site": "exit", "at": -1}], "at is device time"),
    ([{"site": "exit", "always": 1}], "always must be True or False"),
    ([{"site": "disk_full", "message": "x"}], "only a call site takes one"),
])
def test_declared_faults_checked(small_config, faults_value, message):
    small_config["faults"] = faults_value
    with pytest.raises(pyostrel.ConfigError, match=message):
        config.parse(json.dumps(small_config), "bad.ocf")
