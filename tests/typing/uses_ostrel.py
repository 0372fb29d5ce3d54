"""A script that type-checks against the installed stubs (mypy --strict).

Never run: it only has to check. The calls marked `type: ignore[...]` must stay
errors; with --strict an ignore that no longer matches an error fails the check.
"""

from typing import Any

import ostrel
from ostrel import Ostrel


def record(project: str, name: str) -> list[float]:
    tool = Ostrel(project, project + "\\config.ocf", show=False)
    tool.set_log_dir("E:")
    tool.set_log_name(name)
    tool.set_log("E:\\other.mf4", "ignored", extra=1)
    tool.start_mse()
    tool.set_sig("Gain", 2.5)
    tool.set_sig("Curve", ostrel.np.array([0.0, 1.0]))
    gain: Any = tool.get_sig("Gain", "ignored", also=True)
    tool.stop_mse()
    tool.init()
    tool.close()
    ostrel.time.sleep(0)
    return [float(gain), float(len(ostrel.os.path.join(tool.log_dir, tool.log_name)))]


def misuse(tool: Ostrel) -> None:
    Ostrel("project only")  # type: ignore[call-arg]
    tool.init(1)  # type: ignore[call-arg]
    tool.set_log_dir(directory="E:")  # type: ignore[call-arg]
    tool.get_sig()  # type: ignore[call-arg]
    tool.set_sig("Gain")  # type: ignore[call-arg]
    result: int = tool.close()  # type: ignore[func-returns-value, assignment]
    tool.start_recording()  # type: ignore[attr-defined]
    ostrel.Ostrel.init(tool)
    del result


suite: dict[str, Any] = ostrel.__test__
