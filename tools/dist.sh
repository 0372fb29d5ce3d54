#!/usr/bin/env bash
# Builds into dist/ everything a release holds, and checks each file:
#
#   ostrel-<v>-cp310-abi3-manylinux_<x>_<y>_x86_64.whl   tools/build_wheel.sh (zig, auditwheel, abi3audit)
#   ostrel-<v>-cp310-abi3-win_amd64.whl                  tools/windows_wheel.sh (MinGW-w64, Wine)
#   ostrel-<v>.tar.gz                                    the sources a build from source needs
#   ostrel_sim-<v>-py3-none-any.whl, ostrel_sim-<v>.tar.gz   the simulated tool
#
# Then: twine check --strict on all of them; both ostrel wheels carry the same
# METADATA and pip accepts each for its platform; every file of either sdist is
# tracked by git (a clone's .venv/ or stray files never get in); the ostrel
# sdist builds a working module with this machine's compiler; the ostrel-sim
# sdist, unpacked and installed with its test extra, passes its own tests;
# the ostrel-sim wheel holds no tests. Last, a listing with sizes and tags.
#
# Environment (optional): OSTREL_DIST (default <repo>/dist), PYENV_VERSIONS.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/lib.sh" dist
export OSTREL_DIST=${OSTREL_DIST:-$repo/dist}
dist=$OSTREL_DIST
work=$repo/build/dist-check
venv=$repo/build/venvs/build-3.10

rm -rf "$work"
mkdir -p "$dist" "$work"
rm -f "$dist"/ostrel-*.tar.gz "$dist"/ostrel_sim-*

bash "$repo/tools/build_wheel.sh"
bash "$repo/tools/windows_wheel.sh"

# The tool venv build_wheel.sh made, with the front end and twine.
pip_install "$venv" "$work/tools.log" build twine "setuptools>=77" "setuptools-scm>=8" || fail "installing build and twine"
py=$venv/bin/python

say "sdists and the simulated tool's wheel"
"$py" -m build --sdist --no-isolation -o "$dist" "$repo" >"$work/sdist.log" 2>&1 || { show_log "$work/sdist.log" 20 >&2; fail "ostrel sdist"; }
"$py" -m build --no-isolation -o "$dist" "$repo/sim" >"$work/sim.log" 2>&1 || { show_log "$work/sim.log" 20 >&2; fail "ostrel-sim sdist and wheel"; }

shopt -s nullglob
files=("$dist"/ostrel-*.whl "$dist"/ostrel-*.tar.gz "$dist"/ostrel_sim-*)
(( ${#files[@]} == 5 )) || fail "expected 5 files in $dist, found ${#files[@]}: ${files[*]##*/}"

say "twine check --strict"
"$venv/bin/twine" check --strict "${files[@]}" 2>&1 | sed 's/^/    /' || fail "twine check"

# Release-level checks that read the files themselves.
"$py" - "$dist" "$repo" "$work" <<'EOF' || fail "release checks"
import email.parser, pathlib, subprocess, sys, tarfile, zipfile

dist, repo, work = map(pathlib.Path, sys.argv[1:])
def one(pattern):
    found = sorted(dist.glob(pattern))
    if len(found) != 1:
        sys.exit(f"dist: expected one {pattern}, found {[f.name for f in found]}")
    return found[0]

linux, windows = one("ostrel-*-cp310-abi3-*manylinux_*_x86_64*.whl"), one("ostrel-*-cp310-abi3-win_amd64.whl")
def dist_info(wheel, name):
    with zipfile.ZipFile(wheel) as z:
        return z.read(next(n for n in z.namelist() if n.endswith(".dist-info/" + name)))
if dist_info(linux, "METADATA") != dist_info(windows, "METADATA"):
    sys.exit("dist: the two ostrel wheels carry different METADATA")
meta = email.parser.BytesParser().parsebytes(dist_info(linux, "METADATA"))
if meta["Metadata-Version"] != "2.4" or meta["License-Expression"] != "MIT":
    sys.exit(f"dist: METADATA {meta['Metadata-Version']}, licence {meta['License-Expression']!r}")
def named_tags(wheel):
    """The tags a wheel's file name gives (a dotted part names several)."""
    py, abi, plat = wheel.name.removesuffix(".whl").split("-")[-3:]
    return {f"{p}-{a}-{t}" for p in py.split(".") for a in abi.split(".") for t in plat.split(".")}
for wheel in (linux, windows):
    wheel_file = email.parser.BytesParser().parsebytes(dist_info(wheel, "WHEEL"))
    tags = wheel_file.get_all("Tag")
    if (wheel_file["Root-Is-Purelib"] != "false" or len(tags) != len(set(tags))
            or set(tags) != named_tags(wheel) or {t.rsplit("-", 1)[0] for t in tags} != {"cp310-abi3"}):
        sys.exit(f"dist: {wheel.name}: WHEEL says {tags}, Root-Is-Purelib {wheel_file['Root-Is-Purelib']}")

tracked = set(subprocess.run(["git", "-C", str(repo), "ls-files"], check=True, capture_output=True,
                             text=True).stdout.split())
for sdist, prefix in ((one("ostrel-*.tar.gz"), ""), (one("ostrel_sim-*.tar.gz"), "sim/")):
    with tarfile.open(sdist) as t:
        names = [m.name.split("/", 1)[1] for m in t.getmembers() if m.isfile()]
    made = {"PKG-INFO", "setup.cfg"} | {n for n in names if ".egg-info/" in n}
    # sim/examples is a link to examples/: its files are tracked there.
    stray = sorted(n for n in names if n not in made and prefix + n not in tracked
                   and (repo / prefix / n).resolve().relative_to(repo.resolve()).as_posix() not in tracked)
    if stray:
        sys.exit(f"dist: {sdist.name} holds files git does not track: {stray[:10]}")
    print(f"dist: {sdist.name}: {len(names)} files, all tracked or made by the build")

with zipfile.ZipFile(one("ostrel_sim-*.whl")) as z:
    tests = [n for n in z.namelist() if "tests" in n.split("/")[:-1]
             or n.rsplit("/", 1)[-1].startswith(("test_", "conftest"))]
if tests:
    sys.exit(f"dist: the ostrel-sim wheel holds tests: {tests[:5]}")
EOF

say "pip accepts each wheel for its platform"
for spec in "win_amd64 3.12 win_amd64" "manylinux_2_17_x86_64 3.10 *manylinux_*"; do
    read -r platform pyver pattern <<<"$spec"
    # shellcheck disable=SC2206  # the pattern is a glob
    wheels=("$dist"/ostrel-*-$pattern.whl)
    wheel=${wheels[0]}
    rm -rf "$work/target"
    "$venv/bin/pip" install -q --disable-pip-version-check --no-deps --platform "$platform" --python-version "$pyver" \
        --only-binary=:all: --target "$work/target" "$wheel" >"$work/pip-$platform.log" 2>&1 \
        || { show_log "$work/pip-$platform.log" >&2; fail "pip refuses $(basename "$wheel") for $platform, Python $pyver"; }
done

# The ostrel sdist, built into a wheel the way a user without a prebuilt wheel
# does (this machine's compiler), then imported. In the background, beside the
# sim sdist's check below, which mostly waits on pip and on its tests' child
# processes while this one compiles.
from_sdist() {
    local sdist
    sdist=$(echo "$dist"/ostrel-*.tar.gz)
    "$venv/bin/pip" wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w "$work/from-sdist" "$sdist" \
        >"$work/from-sdist.log" 2>&1 || { show_log "$work/from-sdist.log" 30 >&2; fail "building $(basename "$sdist")"; }
    { fresh_venv "$venv/bin/python" "$work/sdist-venv" \
        && pip_install "$work/sdist-venv" "$work/sdist-venv.log" "$work"/from-sdist/ostrel-*.whl numpy "$dist"/ostrel_sim-*.whl; } \
        || fail "installing the wheel built from the sdist"
    "$work/sdist-venv/bin/python" -c 'import ostrel, pyostrel; assert pyostrel.SIMULATED; print("dist: from the sdist:", ostrel.Ostrel)' \
        || fail "the module built from the sdist does not import"
}
say "building the ostrel sdist from source (in the background)"
from_sdist >"$work/from-sdist.out" 2>&1 &
from_sdist_pid=$!

# The ostrel-sim sdist on its own: unpacked, installed with its test extra,
# its tests run from the unpacked folder.
say "ostrel-sim sdist: unpacked, installed, its tests run"
mkdir -p "$work/sim-sdist"
tar -xzf "$dist"/ostrel_sim-*.tar.gz -C "$work/sim-sdist"
unpacked=$(echo "$work"/sim-sdist/ostrel_sim-*)
{ fresh_venv "$venv/bin/python" "$work/sim-venv" \
    && pip_install "$work/sim-venv" "$work/sim-venv.log" "${unpacked}[test]" "$(the_wheel "$dist")"; } \
    || fail "installing the unpacked ostrel-sim sdist"
(cd "$unpacked" && "$work/sim-venv/bin/python" -m pytest -q -p no:cacheprovider -x tests >"$work/sim-tests.log" 2>&1) \
    || { show_log "$work/sim-tests.log" 30 >&2; fail "the unpacked ostrel-sim sdist's tests"; }
say "$(tail -n 1 "$work/sim-tests.log")"

status=0
wait "$from_sdist_pid" || status=$?
cat "$work/from-sdist.out"
(( status == 0 )) || exit "$status"

say "dist/:"
for f in "${files[@]}"; do
    printf '    %8s  %s\n' "$(du -k "$f" | cut -f1) KiB" "$(basename "$f")"
done
say "OK"
