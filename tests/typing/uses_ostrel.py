"""A script that type-checks against the installed stubs (mypy --strict, pyright strict).

Never run: it only has to check. The calls marked with ignore comments must
stay errors; both checkers report an ignore that no longer matches an error.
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
    tool.set_sig("Curve", ostrel.np.array([0.0, 1.0]).tolist())
    gain = tool.get_sig("Gain", "ignored", also=True)
    tool.stop_mse()
    tool.init()
    tool.close()
    ostrel.time.sleep(0)
    assert isinstance(gain, float)
    return [gain, float(len(ostrel.os.path.join(tool.log_dir, tool.log_name)))]


def misuse(tool: Ostrel) -> None:
    Ostrel("project only")  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    tool.init(1)  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    tool.set_log_dir(directory="E:")  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    tool.get_sig()  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    tool.set_sig("Gain")  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    result: int = tool.close()  # type: ignore[func-returns-value, assignment]  # pyright: ignore[reportAssignmentType]
    tool.start_recording()  # type: ignore[attr-defined]  # pyright: ignore[reportAttributeAccessIssue, reportUnknownMemberType]
    ostrel.Ostrel.init(tool)
    del result


suite: dict[str, Any] = ostrel.__test__
