"""Packs the Windows wheel (tools/windows_wheel.sh) with `wheel pack`: the
extension library at the root, the stub package and the dist-info the build
back-end prepared, with a WHEEL for the given tag, laid out in a folder that
`wheel pack` turns into the wheel (RECORD included; with SOURCE_DATE_EPOCH set,
byte for byte the same from the same files). With --same-as, every file but the
library, WHEEL and RECORD must be byte for byte that wheel's, the library at
the same place. Prints the wheel's path."""

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

RECORD_FREE = ("/WHEEL", "/RECORD")


def is_library(name: str) -> bool:
    return "/" not in name and name.endswith((".so", ".pyd"))


def shared_part(files: dict) -> dict:
    """What a wheel of this project holds on every platform."""
    return {n: d for n, d in files.items() if not is_library(n) and not n.endswith(RECORD_FREE)}


def contents(wheel: pathlib.Path) -> dict:
    with zipfile.ZipFile(wheel) as z:
        return {n: z.read(n) for n in z.namelist() if not n.endswith("/")}


def place(source: pathlib.Path, target: pathlib.Path) -> None:
    # wheel pack records each file's mode: the same whatever the umask.
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)
    target.chmod(0o644)


def lay_out(args: argparse.Namespace, tree: pathlib.Path) -> None:
    place(args.library, tree / args.library.name)
    for path in sorted(args.stubs.rglob("*")):
        if path.is_file():
            place(path, tree / args.stubs.name / path.relative_to(args.stubs))
    dist_info = tree / args.dist_info.name
    for path in sorted(args.dist_info.rglob("*")):
        relative = path.relative_to(args.dist_info)
        if path.is_file() and relative.as_posix() not in ("WHEEL", "RECORD"):
            place(path, dist_info / relative)
    (dist_info / "WHEEL").write_text(
        f"Wheel-Version: 1.0\nGenerator: ostrel tools/windows_wheel.sh\nRoot-Is-Purelib: false\nTag: {args.tag}\n")
    (dist_info / "WHEEL").chmod(0o644)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library", type=pathlib.Path, required=True)
    parser.add_argument("--stubs", type=pathlib.Path, required=True, help="the stub package's folder")
    parser.add_argument("--dist-info", type=pathlib.Path, required=True)
    parser.add_argument("--tag", required=True)
    parser.add_argument("--same-as", type=pathlib.Path)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()

    name, version = args.dist_info.name.removesuffix(".dist-info").split("-")
    wheel = args.out / f"{name}-{version}-{args.tag}.whl"
    with tempfile.TemporaryDirectory() as tree:
        lay_out(args, pathlib.Path(tree))
        packed = subprocess.run([sys.executable, "-m", "wheel", "pack", "-d", str(args.out), tree],
                                capture_output=True, text=True)
    if packed.returncode != 0 or not wheel.is_file():
        sys.exit(f"pack_wheel: wheel pack made no {wheel.name}:\n{packed.stdout}{packed.stderr}")

    if args.same_as:
        ours, theirs = contents(wheel), contents(args.same_as)
        mine, expected = shared_part(ours), shared_part(theirs)
        differ = sorted(n for n in mine.keys() | expected.keys() if mine.get(n) != expected.get(n))
        if differ:
            wheel.unlink()
            sys.exit(f"pack_wheel: unlike {args.same_as.name}: {', '.join(differ)}")
        if not any(is_library(n) for n in theirs):
            wheel.unlink()
            sys.exit(f"pack_wheel: {args.same_as.name} holds no library at its root")
    print(wheel)


if __name__ == "__main__":
    main()
