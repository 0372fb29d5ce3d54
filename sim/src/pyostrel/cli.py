"""The ``ostrel-sim`` command: check a project, list what it serves, look at
recordings and at the drive letters, without writing a script.

    ostrel-sim check PROJECT [OCF]      load it as a test would; exit 1 on an error
    ostrel-sim objects PROJECT [OCF]    calibration objects and measurements
    ostrel-sim show RECORDING.mf4       channels, units, samples, duration, rates
    ostrel-sim plot RECORDING.mf4 [CHANNEL ...] -o FILE.png
    ostrel-sim drives                   where each drive letter maps

Paths may be drive paths (``E:\\Ostrel\\EngineProject``) or host paths.
"""

import argparse
import logging
import os
import sys
from collections import Counter
from collections.abc import Iterator, Sequence
from contextlib import contextmanager

import numpy as np

from . import __version__, drives, mdf
from .app import Ostrel
from .device import DeviceModule, ObjectInfo
from .errors import OstrelError
from .suggest import it_has

PROG = "ostrel-sim"


class CommandError(Exception):
    """A failure to report in one line, with exit status 1."""


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        args.run(args)
    except (CommandError, OstrelError, OSError) as exc:
        print(f"{PROG} {args.command}: error: {exc}", file=sys.stderr)
        return 1
    return 0


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for name, run, text in (("check", _check, "load a project as a test would and say what it serves"),
                            ("objects", _objects, "list calibration objects and measurements")):
        command = commands.add_parser(name, help=text, description=text)
        command.add_argument("project", metavar="PROJECT", help="the project folder")
        command.add_argument("ocf", metavar="OCF", nargs="?",
                             help="its configuration file (default: the one .ocf in PROJECT)")
        command.set_defaults(run=run)
    show = commands.add_parser("show", help="summarise a recording", description="summarise a recording")
    show.add_argument("recording", metavar="RECORDING.mf4")
    show.set_defaults(run=_show)
    plot = commands.add_parser("plot", help="plot channels of a recording into a PNG (needs matplotlib)",
                               description="plot channels of a recording, one panel each "
                                           "(needs matplotlib: pip install 'ostrel-sim[plot]')")
    plot.add_argument("recording", metavar="RECORDING.mf4")
    plot.add_argument("channels", metavar="CHANNEL", nargs="*", help="channels to plot (default: all)")
    plot.add_argument("-o", "--output", metavar="FILE.png", required=True)
    plot.set_defaults(run=_plot)
    where = commands.add_parser("drives", help="where each drive letter maps and how to change it",
                                description="where each drive letter maps and how to change it")
    where.set_defaults(run=_drives)
    return parser


# -- projects -------------------------------------------------------------

@contextmanager
def _loaded(project: str, ocf: str | None) -> Iterator[tuple[str, DeviceModule, list[logging.LogRecord]]]:
    """The project opened and its configuration loaded as ostrel.Ostrel does,
    with what the tool logged meanwhile."""
    ocf = _configuration(project, ocf)
    records: list[logging.LogRecord] = []
    handler = _Collect(records)
    logger = logging.getLogger("pyostrel")
    level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    try:
        app = Ostrel(project_path=project, modal_mode=False)
        try:
            app.load_ocf_file(ocf)
            module = app.get_module_by_index(0)
            module.switch_ecu_on_offline(online=True)
            yield ocf, module, records
        finally:
            app.exit()
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)


class _Collect(logging.Handler):
    def __init__(self, records: list[logging.LogRecord]) -> None:
        super().__init__(logging.INFO)
        self.records = records

    def emit(self, record: logging.LogRecord) -> None:
        self.records.append(record)


def _configuration(project: str, ocf: str | None) -> str:
    """OCF as given, or found in PROJECT: a bare name there, else its one .ocf."""
    folder = drives.map_path(project)
    if ocf is not None:
        if os.path.exists(drives.map_path(ocf)) or not os.path.isdir(folder):
            return ocf
        return _inside(project, ocf)
    if not os.path.isdir(folder):
        return _inside(project, "config.ocf")  # opening the project reports it
    found = sorted(name for name in os.listdir(folder) if name.lower().endswith(".ocf"))
    if len(found) != 1:
        raise CommandError(f"{project}: {'no' if not found else len(found)} .ocf files "
                           f"({', '.join(found) or 'none'}); name the one to load")
    return _inside(project, found[0])


def _inside(project: str, name: str) -> str:
    separator = "\\" if drives.drive_folder(project) is not None else os.sep
    return project.rstrip("\\/") + separator + name


def _check(args: argparse.Namespace) -> None:
    with _loaded(args.project, args.ocf) as (ocf, module, records):
        objects, signals = module.list_calibration_objects(), module.list_measurements()
    kinds = Counter(o.kind for o in objects)
    print(f"project:       {drives.describe(args.project)}")
    print(f"configuration: {drives.describe(ocf)}")
    print(f"device module: {module.name!r}")
    print(f"served:        {_count(len(objects), 'calibration object')}"
          + (f" ({', '.join(f'{n} {kind}' for kind, n in sorted(kinds.items()))})" if kinds else ""))
    print(f"               {_count(len(signals), 'measurement')} the recorder records"
          + (f": {', '.join(s.name for s in signals[:8])}{', ...' if len(signals) > 8 else ''}"
             if signals else ""))
    left_out = [r.getMessage() for r in records if r.levelno >= logging.WARNING]
    notes = [r.getMessage() for r in records if r.levelno < logging.WARNING and "skipped" in r.getMessage()]
    print(f"left out:      {'nothing' if not left_out else ''}".rstrip())
    for message in left_out:
        print(f"  - {message}")
    for message in notes:
        print(f"  note: {message}")
    print("OK: loads as a test would load it")


def _objects(args: argparse.Namespace) -> None:
    with _loaded(args.project, args.ocf) as (_, module, _records):
        rows = module.list_calibration_objects() + module.list_measurements()
    print(_table(["name", "kind", "unit", "shape", "rate"], [_row(o) for o in rows]))


def _row(o: ObjectInfo) -> list[str]:
    shape = " x ".join(str(n) for n in o.shape) if o.shape else "-"
    rate = f"{o.rate:g} Hz" if o.rate is not None else "-"
    return [o.name, o.kind, o.unit or "-", shape, rate]


# -- recordings -----------------------------------------------------------

def _read(recording: str) -> dict[str, mdf.ReadChannel]:
    host = drives.map_path(recording)
    if not os.path.isfile(host):
        raise CommandError(f"recording {drives.describe(recording)} not found")
    try:
        return mdf.read(recording)
    except Exception as exc:  # asammdf's many ways of refusing a file
        raise CommandError(f"{recording}: not a readable MDF4 recording ({exc})") from None


def _show(args: argparse.Namespace) -> None:
    channels = _read(args.recording)
    spans = [(ts[0], ts[-1]) for ts, _, _ in channels.values() if len(ts)]
    duration = max(e for _, e in spans) - min(s for s, _ in spans) if spans else 0.0
    print(f"{drives.describe(args.recording)}: {_count(len(channels), 'channel')}, {duration:.3f} s")
    rows = []
    for name, (timestamps, samples, unit) in channels.items():
        if len(timestamps):
            span = f"{timestamps[0]:.3f} .. {timestamps[-1]:.3f} s"
            low, high = (f"{np.min(samples):.6g}", f"{np.max(samples):.6g}") if np.issubdtype(
                samples.dtype, np.number) else ("-", "-")
        else:
            span, low, high = "-", "-", "-"
        rows.append([name, unit or "-", str(len(samples)), span, _rate(timestamps), low, high])
    print(_table(["channel", "unit", "samples", "time", "rate", "min", "max"], rows))


def _rate(timestamps: np.ndarray) -> str:
    steps = np.diff(timestamps)
    if not len(steps) or np.median(steps) <= 0:
        return "-"
    return f"{1.0 / float(np.median(steps)):.4g} Hz"


def _plot(args: argparse.Namespace) -> None:
    try:
        import matplotlib
    except ImportError:
        raise CommandError("plotting needs matplotlib, which is not installed; "
                           "install it with: pip install 'ostrel-sim[plot]'") from None
    matplotlib.use("Agg")  # a file only, no window
    import matplotlib.pyplot as plt

    channels = _read(args.recording)
    names = args.channels or list(channels)
    for name in names:
        if name not in channels:
            raise CommandError(f"{args.recording} has no channel {name!r} ({it_has(name, channels)})")
    if not names:
        raise CommandError(f"{args.recording} has no channels to plot")
    fig, axes = plt.subplots(len(names), 1, sharex=True, squeeze=False, figsize=(9, 1.6 * len(names) + 0.8))
    for ax, name in zip(axes[:, 0], names):
        timestamps, samples, unit = channels[name]
        ax.plot(timestamps, samples, linewidth=1)
        ax.set_ylabel(f"{name}\n[{unit}]" if unit else name, fontsize=8)
        ax.grid(True, alpha=0.3)
    axes[-1, 0].set_xlabel("time [s]")
    fig.suptitle(os.path.basename(drives.map_path(args.recording)))
    fig.tight_layout()
    try:
        fig.savefig(args.output, dpi=100, format="png")
    finally:
        plt.close(fig)
    print(args.output)


# -- drives ---------------------------------------------------------------

def _drives(args: argparse.Namespace) -> None:
    given = os.environ.get(drives.ENV_VAR)
    if os.name == "nt" and not given:
        print(f"Drive letters are this PC's own drives ({drives.ENV_VAR} is not set).")
        print(f"To map them to folders instead: set {drives.ENV_VAR}=C:\\path\\to\\drives")
        return
    root = drives.drives_root()
    source = f"{drives.ENV_VAR}={given!r}" if given else f"{drives.ENV_VAR} not set: the default"
    print(f"drives root: {root} ({source})")
    print(f"Drive X: is the folder {os.path.join(root, 'X')}; E:\\Ostrel\\OstrelProject is "
          f"{os.path.join(root, 'E', 'Ostrel', 'OstrelProject')}.")
    letters = sorted(n for n in os.listdir(root) if len(n) == 1 and n.isalpha()) if os.path.isdir(root) else []
    for letter in letters:
        print(f"  {letter.upper()}:  {os.path.join(root, letter)}")
    if not letters:
        print("  (no drive folders yet: a drive's folder is made when the tool first writes there)")
    change = "set" if os.name == "nt" else "export"
    print(f"To change it: {change} {drives.ENV_VAR}=/path/to/drives (pytest's ostrel_drives "
          "fixture sets it per test).")


# -- output ---------------------------------------------------------------

def _count(n: int, noun: str) -> str:
    return f"{n} {noun}{'' if n == 1 else 's'}"


def _table(header: list[str], rows: list[list[str]]) -> str:
    if not rows:
        return "(none)"
    widths = [max(len(r[i]) for r in [header, *rows]) for i in range(len(header))]
    lines = ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in [header, *rows]]
    return "\n".join(lines)


if __name__ == "__main__":
    raise SystemExit(main())
