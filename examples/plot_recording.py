"""Plot every channel of an MDF4 recording into a PNG, one panel per channel.

    python examples/plot_recording.py [RECORDING] [-o OUT.png]

RECORDING defaults to E:\\test.mf4, the file of ostrel's built-in sequence;
drive paths work with the simulated tool (drive E is examples/drives/E
unless OSTREL_SIM_DRIVES says otherwise).  Needs matplotlib
(``pip install ./sim[plot]``).
"""

import argparse
import os

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("OSTREL_SIM_DRIVES", os.path.join(HERE, "drives"))

import matplotlib  # noqa: E402

matplotlib.use("Agg")  # files only, no window
import matplotlib.pyplot as plt  # noqa: E402
from asammdf import MDF  # noqa: E402


def host_path(path):
    try:
        from pyostrel.sim import map_path
    except ImportError:
        return path
    return map_path(path)


def plot(recording, out):
    with MDF(recording) as mdf:
        channels = list(mdf.iter_channels())
    if not channels:
        raise SystemExit(f"{recording}: no channels to plot")
    fig, axes = plt.subplots(len(channels), 1, sharex=True, squeeze=False,
                             figsize=(9, 1.6 * len(channels) + 0.8))
    for ax, sig in zip(axes[:, 0], channels):
        ax.plot(sig.timestamps, sig.samples, linewidth=1)
        ax.set_ylabel(f"{sig.name}\n[{sig.unit}]" if sig.unit else sig.name, fontsize=8)
        ax.grid(True, alpha=0.3)
    axes[-1, 0].set_xlabel("time [s]")
    fig.suptitle(os.path.basename(recording))
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("recording", nargs="?", default="E:\\test.mf4")
    parser.add_argument("-o", "--out", help="PNG to write (default: beside the recording)")
    args = parser.parse_args()
    recording = host_path(args.recording)
    out = args.out or os.path.splitext(recording)[0] + ".png"
    print(plot(recording, out))


if __name__ == "__main__":
    main()
