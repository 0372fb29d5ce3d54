"""The gaps of Wine (not of Windows) that tools/windows_suite.sh steps around
in its test interpreters, each shown without ostrel: run with a Windows
CPython, under Wine (from a shell without a terminal, as CI runs it) or on
Windows, without the suite's sitecustomize:

    wine python.exe -S tools/windows/wine_gaps.py 2>&1 | cat

(through a pipe: Wine gives python.exe an invalid standard handle for output
redirected to a regular file, the one gap this cannot show from inside.)

Each check runs in a child process, since a missing function aborts it.
Prints one line per gap; exit status 1 if any is present.
"""

import subprocess
import sys

CHECKS = {
    # numpy >= 2.2 calls it on import; Wine exports a stub that aborts.
    "ucrtbase.crealf (numpy >= 2.2 does not import)":
        "import ctypes\n"
        "class Fcomplex(ctypes.Structure): _fields_ = [('re', ctypes.c_float), ('im', ctypes.c_float)]\n"
        "crealf = ctypes.CDLL('ucrtbase').crealf\n"
        "crealf.argtypes, crealf.restype = [Fcomplex], ctypes.c_float\n"
        "assert crealf(Fcomplex(1.5, 2.0)) == 1.5",
    # platform.platform(), .version(), .win32_ver() query WMI on 3.12+.
    "propsys.VariantToString (platform's WMI query aborts the process)":
        "import _wmi; _wmi.exec_query('SELECT Version FROM Win32_OperatingSystem')",
    # shutil.copy2 and copyfile use it on 3.12+.
    "KERNEL32.CopyFile2 (shutil.copy2 aborts the process)":
        "import _winapi, os, tempfile\n"
        "d = tempfile.mkdtemp(); a = os.path.join(d, 'a'); open(a, 'w').close()\n"
        "_winapi.CopyFile2(a, os.path.join(d, 'b'), 0)",
    # Ctrl-C sent to a process group on this process's console; the group is
    # a child made for it, which ignores Ctrl-C (a new group starts so).
    "GenerateConsoleCtrlEvent without a terminal (ERROR_INVALID_ACCESS)":
        "import os, signal, subprocess, sys\n"
        "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(30)'],\n"
        "                         creationflags=subprocess.CREATE_NEW_PROCESS_GROUP)\n"
        "try:\n"
        "    os.kill(child.pid, signal.CTRL_C_EVENT)\n"
        "finally:\n"
        "    child.kill()",
}


def main():
    present = 0
    for gap, code in CHECKS.items():
        proc = subprocess.run([sys.executable, "-S", "-c", code], capture_output=True, text=True, timeout=60)
        if proc.returncode == 0:
            state = "absent"
        elif "No module named '_wmi'" in proc.stderr or "has no attribute 'CopyFile2'" in proc.stderr:
            state = "not reached (this interpreter does not call it)"
        else:
            present += 1
            last = (proc.stderr.strip().splitlines() or [f"exit {proc.returncode:#x}"])[-1]
            state = f"PRESENT: {last}"
        print(f"{gap}: {state}")
    return 1 if present else 0


if __name__ == "__main__":
    sys.exit(main())
