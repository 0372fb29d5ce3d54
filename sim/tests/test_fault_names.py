"""A fault at a calibration object must name one that a loaded configuration holds."""

import json

import pytest

import pyostrel
from pyostrel.suggest import it_has


@pytest.mark.parametrize("site, offered", [
    ("write:Gian", "it has Gain"),
    ("read:curve", "it has Curve"),                     # case aside
    ("write:Flow", "it has Curve, Gain, Map"),          # nothing near: all of them
])
def test_armed_while_loaded_refused_with_the_nearest_names(tool, faults, site, offered):
    name = site.partition(":")[2]
    with pytest.raises(ValueError) as refused:
        faults.arm(site, always=True)
    assert str(refused.value) == (f"cannot arm a fault at {site!r}: device module 'TestECU' "
                                  f"has no calibration object named {name!r} ({offered})")
    assert faults.armed == []


def test_armed_before_loading_refuses_the_load_and_keeps_the_current_one(
        tool, faults, make_project, small_config):
    tool.app.exit()
    faults.arm("write:Gian", expect_fire=False)  # nothing loaded: taken for now
    app = pyostrel.Ostrel(project_path="E:\\Proj")
    with pytest.raises(ValueError) as refused:
        app.load_ocf_file(ocf_file="E:\\Proj\\config.ocf")
    assert str(refused.value) == (
        "configuration 'E:\\\\Proj\\\\config.ocf' refused while fault 'write:Gian' is armed: "
        "device module 'TestECU' has no calibration object named 'Gian' (it has Gain); "
        "disarm the fault or correct its site")
    with pytest.raises(pyostrel.NoSuchObjectError):
        app.get_module_by_index(0)  # nothing was loaded

    faults.disarm()
    app.load_ocf_file(ocf_file="E:\\Proj\\config.ocf")
    faults.arm("write:Gain", always=True, expect_fire=False)
    small_config["module"]["name"] = "Other"
    del small_config["module"]["calibration"]["Gain"], small_config["module"]["signals"]["Level"]
    make_project(small_config, name="other.ocf")
    with pytest.raises(ValueError, match="fault 'write:Gain' is armed: device module 'Other' has"):
        app.load_ocf_file(ocf_file="E:\\Proj\\other.ocf")
    assert app.get_module_by_index(0).name == "TestECU"
    app.exit()


def test_any_loaded_configuration_may_hold_the_name(open_tool, faults, make_project,
                                                    small_config):
    first = open_tool()
    small_config["module"]["name"] = "Other"
    small_config["module"]["calibration"] = {"Offset": {"kind": "scalar", "value": 1}}
    small_config["module"]["signals"] = {}
    make_project(small_config, name="other.ocf")
    second = pyostrel.Ostrel(project_path="E:\\Proj")
    second.load_ocf_file(ocf_file="E:\\Proj\\other.ocf")
    faults.arm("write:Gain", expect_fire=False)    # the first one holds it
    faults.arm("read:Offset", expect_fire=False)   # the second one
    faults.arm("read:*", expect_fire=False)
    with pytest.raises(ValueError, match=r"device modules 'Other', 'TestECU' have no calibration "
                                         r"object named 'Gains' \(it has Gain\)"):
        faults.arm("write:Gains")
    first.app.exit()  # an ended application's configuration no longer counts
    with pytest.raises(ValueError, match="device module 'Other' has no calibration object "
                                         "named 'Gain'"):
        faults.arm("write:Gain")
    second.exit()


def test_declared_fault_at_an_unknown_object_offers_the_nearest(make_project, small_config,
                                                                 clock):
    small_config["faults"] = [{"site": "read:Mapp"}]
    make_project(json.dumps(small_config))
    app = pyostrel.Ostrel(project_path="E:\\Proj")
    with pytest.raises(pyostrel.ConfigError,
                       match=r"faults\[0\]: no calibration object named 'Mapp' \(it has Map\)"):
        app.load_ocf_file(ocf_file="E:\\Proj\\config.ocf")
    app.exit()


@pytest.mark.parametrize("wanted, names, offered", [
    ("Throtle", ["Throttle"], "it has Throttle"),
    ("Throtle", ["EngineSpeed", "Throttle", "ThrottleRaw"], "it has Throttle, ThrottleRaw"),
    ("speed", ["Speed", "SPEED", "Torque"], "it has SPEED, Speed"),
    ("X", [f"N{i:02}" for i in range(25)], "it has " + ", ".join(f"N{i:02}" for i in range(20))
     + ", ..."),
    ("X", ["B", "A"], "it has A, B"),
    ("X", [], "it has none"),
])
def test_names_offered(wanted, names, offered):
    assert it_has(wanted, names) == offered
