import pytest

from pyostrel import clock as clocks
from pyostrel import sim


def test_virtual_sleep_advances_only_itself():
    c = sim.VirtualClock()
    c.sleep(3)
    c.advance(0.25)
    assert c.monotonic() == 3.25
    assert c.time() == clocks.VIRTUAL_EPOCH + 3.25


@pytest.mark.parametrize("seconds, error", [(-1, ValueError), (float("nan"), ValueError),
                                            ("3", TypeError), (None, TypeError)])
def test_virtual_sleep_rejects_what_time_sleep_rejects(seconds, error):
    c = sim.VirtualClock()
    with pytest.raises(error):
        c.sleep(seconds)
    assert c.monotonic() == 0.0


@pytest.mark.parametrize("value, kind", [("", clocks.RealClock), ("real", clocks.RealClock),
                                         ("Virtual", clocks.VirtualClock)])
def test_clock_chosen_by_environment(monkeypatch, value, kind):
    monkeypatch.setenv("OSTREL_SIM_CLOCK", value)
    assert type(clocks._initial_clock()) is kind


def test_bad_clock_choice(monkeypatch):
    monkeypatch.setenv("OSTREL_SIM_CLOCK", "fast")
    with pytest.raises(ValueError, match="OSTREL_SIM_CLOCK"):
        clocks._initial_clock()


def test_use_clock_checks_and_returns_previous():
    mine = sim.VirtualClock()
    previous = sim.use_clock(mine)
    try:
        assert sim.get_clock() is mine
        with pytest.raises(TypeError, match="monotonic"):
            sim.use_clock(object())
        assert sim.get_clock() is mine
    finally:
        assert sim.use_clock(previous) is mine


def test_application_keeps_its_clock(tool):
    # A clock installed later does not change an application's time.
    previous = sim.use_clock(sim.VirtualClock(start=1e6))
    try:
        tool.rec.set_mdf_filename("E:\\c.mf4")
        tool.rec.start()
        tool.app.start_data_acquisition()
        tool.clock.sleep(2)
        tool.app.stop_data_acquisition()
    finally:
        sim.use_clock(previous)
    assert len(sim.read("E:\\c.mf4")["Level"][1]) == 21
