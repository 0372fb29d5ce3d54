"""An exception a signal handler raises while a failing call is reported
reaches the caller, as it would from Python code."""

import concurrent.futures
import subprocess
import sys

# Every call fails at its first statement (no recorder), without running any
# Python code of its own, so a signal arriving during the call is handled
# while the failure is reported, or after the call returns.
FAILING = """
import os, signal, sys, threading, time
import fake_tool
fake_tool.install_stub_package()
import ostrel
o = fake_tool.failing_instance(ostrel)
"""

if sys.platform == "win32":
    # Windows has neither SIGALRM nor interval timers. Its asynchronous signal
    # is Ctrl-C: the console runs the C runtime's SIGINT handler on a thread of
    # its own. Here a timer queue's thread calls raise() every millisecond,
    # one call at a time (the runtime resets the handler while it runs).
    TICKS = """
import ctypes
kernel32 = ctypes.WinDLL("kernel32")
kernel32.CreateTimerQueueTimer.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                           ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
kernel32.DeleteTimerQueueTimer.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
raise_ = ctypes.cast(getattr(ctypes.CDLL("ucrtbase"), "raise"), ctypes.c_void_p)
timer = ctypes.c_void_p()
signal.signal(signal.SIGINT, handler)
WT_EXECUTEINTIMERTHREAD = 0x20
assert kernel32.CreateTimerQueueTimer(ctypes.byref(timer), None, raise_, signal.SIGINT, 1, 1, WT_EXECUTEINTIMERTHREAD)
"""
    UNTICK = "assert kernel32.DeleteTimerQueueTimer(None, timer, ctypes.c_void_p(-1))  # waits for the last call\n"
    # Ctrl-C itself: GenerateConsoleCtrlEvent to every process of the child's
    # own console (Wine delivers it there, not to a process without one).
    INTERRUPT = "threading.Timer(0.1, os.kill, (0, signal.CTRL_C_EVENT)).start()\n"
    CONSOLE = {"creationflags": subprocess.CREATE_NEW_CONSOLE}
else:
    TICKS = """
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
"""
    UNTICK = "signal.setitimer(signal.ITIMER_REAL, 0)\n"
    INTERRUPT = "threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT)).start()\n"
    CONSOLE = {}


def test_every_handler_exception_reaches_the_caller(run_python):
    # The handler raises only inside the armed region, which lies wholly
    # within the outer try and ends in a point where handlers run, so each
    # exception it raises must be caught there, whether the handler ran
    # during the call or after it.
    proc = run_python(FAILING + """
class Tick(Exception):
    pass

armed = False
raised = caught = failures = 0

def checkpoint():
    pass  # entering a Python function runs the handlers of pending signals

def handler(signum, frame):
    global armed, raised
    if armed:
        armed = False
        raised += 1
        raise Tick
""" + TICKS + """
deadline = time.monotonic() + 5
while raised < 50 and time.monotonic() < deadline:
    try:
        try:
            armed = True
            o.get_sig("gain")
        finally:
            checkpoint()
            armed = False
    except AttributeError:
        failures += 1
    except Tick:
        caught += 1
""" + UNTICK + """
print(raised, caught, failures)
""")
    raised, caught, failures = map(int, proc.stdout.split())
    assert raised > 0 and failures > 0
    assert caught == raised, f"{raised - caught} of {raised} handler exceptions lost"


def test_one_interrupt_stops_a_loop_of_failing_calls(run_python):
    code = FAILING + """
def loop():
    start = time.monotonic()
    while time.monotonic() < start + 3:
        try:
            o.get_sig("gain")
        except AttributeError:
            pass

signal.signal(signal.SIGINT, signal.default_int_handler)  # a parent may have left it ignored
""" + INTERRUPT + """
try:
    loop()  # caught at the call: 3.13.0 leaves a loop's backward jump outside an enclosing try
except KeyboardInterrupt:
    print("interrupted")
else:
    print("ran on")
"""
    with concurrent.futures.ThreadPoolExecutor(5) as pool:
        outcomes = [p.stdout.strip() for p in pool.map(lambda _: run_python(code, **CONSOLE), range(5))]
    assert outcomes == ["interrupted"] * 5, f"{outcomes.count('interrupted')} of 5 loops interrupted"
