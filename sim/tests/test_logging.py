"""What the simulated tool tells a CI log through the 'pyostrel' logger."""

import gc
import logging


def test_each_tool_action_is_logged(open_tool, record, caplog, drives):
    # An earlier test's application held in a reference cycle (a caught
    # exception's traceback) would log its end whenever the collector runs.
    gc.collect()
    caplog.set_level(logging.INFO, logger="pyostrel")
    tool = open_tool()
    tool.rec.set_mdf_filename("E:\\log.mf4")
    record(tool, 2, during=lambda t: setattr(t.mod.get_calibration_object("Gain"), "value", 7.5))
    tool.mod.get_calibration_object("Curve").values = [0, 50]
    tool.app.exit()
    assert {r.name for r in caplog.records} == {"pyostrel"}
    lines = [r.getMessage() for r in caplog.records]
    expected = [
        "application opened: project 'E:\\\\Proj'",
        "configuration loaded: 'E:\\\\Proj\\\\config.ocf'",
        "device module 'TestECU' online",
        "data acquisition started",
        "recording started: 'E:\\\\log.mf4'",
        "calibration write: Gain = 7.5 V (was 2 V)",
        "recording stop triggered",
        "data acquisition stopped",
        f"recording written: 'E:\\\\log.mf4' (mapped to '{drives / 'E' / 'log.mf4'}'",
        "calibration write: Curve = [0, 50] % (was [0, 100] %)",
        "application ended (exit was called)",
    ]
    assert len(lines) == len(expected)
    for line, start in zip(lines, expected):
        assert line.startswith(start), (line, start)
    size = (drives / "E" / "log.mf4").stat().st_size
    assert lines[8].endswith(f"), {size} bytes, 2.000 s, 5 signals")
    assert "device module 'TestECU', 3 calibration objects, 5 signals" in lines[1]


def test_nothing_printed_unless_logging_is_configured(run_script):
    proc = run_script("""
        rec.start()
        app.start_data_acquisition()
        app.get_module_by_index(0).get_calibration_object("Gain").value = 3
        app.stop_data_acquisition()
        app.exit()
        """)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")


def test_recording_abandoned_by_its_script_is_a_warning(run_script, drives):
    proc = run_script("""
        import logging
        logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
        rec.start()
        app.start_data_acquisition()
        """)
    assert proc.returncode == 0
    default = drives / "E" / "Proj" / "Recording.mf4"
    assert proc.stderr == ("WARNING pyostrel: the process is exiting while recording: "
                           f"the recording was written to {str(default)!r}\n")
