"""Packs the Windows wheel (tools/windows_wheel.sh): the extension library at
the root, the stub package, the dist-info the build back-end prepared, a WHEEL
for the given tag and a RECORD of hashes and sizes. With --same-as, every file
but the library, WHEEL and RECORD must be byte for byte that wheel's, the
library at the same place. Prints the wheel's path."""

import argparse
import base64
import hashlib
import pathlib
import sys
import time
import zipfile

RECORD_FREE = ("/WHEEL", "/RECORD")


def digest(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def is_library(name: str) -> bool:
    return "/" not in name and name.endswith((".so", ".pyd"))


def shared_part(files: dict) -> dict:
    """What a wheel of this project holds on every platform."""
    return {n: d for n, d in files.items() if not is_library(n) and not n.endswith(RECORD_FREE)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library", type=pathlib.Path, required=True)
    parser.add_argument("--stubs", type=pathlib.Path, required=True, help="the stub package's folder")
    parser.add_argument("--dist-info", type=pathlib.Path, required=True)
    parser.add_argument("--tag", required=True)
    parser.add_argument("--same-as", type=pathlib.Path)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()

    dist_info = args.dist_info.name
    name, version = dist_info.removesuffix(".dist-info").split("-")
    files = {args.library.name: args.library.read_bytes()}
    for path in sorted(args.stubs.rglob("*")):
        if path.is_file():
            files[f"{args.stubs.name}/{path.relative_to(args.stubs).as_posix()}"] = path.read_bytes()
    for path in sorted(args.dist_info.rglob("*")):
        relative = path.relative_to(args.dist_info).as_posix()
        if path.is_file() and relative not in ("WHEEL", "RECORD"):
            files[f"{dist_info}/{relative}"] = path.read_bytes()
    files[f"{dist_info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: ostrel tools/windows_wheel.sh\nRoot-Is-Purelib: false\nTag: {args.tag}\n"
    ).encode()

    if args.same_as:
        with zipfile.ZipFile(args.same_as) as other:
            theirs = {n: other.read(n) for n in other.namelist() if not n.endswith("/")}
        ours, expected = shared_part(files), shared_part(theirs)
        differ = sorted(n for n in ours.keys() | expected.keys() if ours.get(n) != expected.get(n))
        if differ:
            sys.exit(f"pack_wheel: unlike {args.same_as.name}: {', '.join(differ)}")
        if not any(is_library(n) for n in theirs):
            sys.exit(f"pack_wheel: {args.same_as.name} holds no library at its root")

    record = f"{dist_info}/RECORD"
    files[record] = "".join(
        f"{n},{digest(d)},{len(d)}\n" for n, d in files.items()
    ).encode() + f"{record},,\n".encode()

    wheel = args.out / f"{name}-{version}-{args.tag}.whl"
    stamp = time.gmtime()[:6]
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in files.items():  # dist-info last, RECORD at the end
            info = zipfile.ZipInfo(n, stamp)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, d)
    print(wheel)


if __name__ == "__main__":
    main()
