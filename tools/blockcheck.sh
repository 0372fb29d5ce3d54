#!/usr/bin/env bash
# Memory-block leak check on release interpreters from 3.12 up, where the
# module calls the package through the vector-call functions and no debug
# interpreter is at hand: runs tests/leakcheck/leakcheck.py --blocks on the
# built wheel's module, counting sys.getallocatedblocks per path. Exits
# non-zero when any path grows.
#
#   tools/blockcheck.sh               the check, on each interpreter
#   tools/blockcheck.sh --self-test   then builds a scratch copy of the source
#                                     with leaks added to the vector-call paths
#                                     and expects the check to fail there (on
#                                     the first interpreter)
#
# Environment (all optional):
#   OSTREL_BLOCKCHECK_PYTHONS  interpreters, space-separated (default: the newest
#                              3.12 and 3.13 that pyenv has)
#   OSTREL_WHEEL               the wheel (default: the one ostrel-*.whl in <repo>/dist)
#   OSTREL_BLOCKCHECK_DIR      scratch directory (default: <repo>/build/blockcheck)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${OSTREL_BLOCKCHECK_DIR:-$root/build/blockcheck}
versions=${PYENV_ROOT:-$HOME/.pyenv}/versions
self_test=0
[ "${1:-}" = "--self-test" ] && self_test=1
die() { echo "blockcheck: $*" >&2; exit 1; }

if [ -n "${OSTREL_BLOCKCHECK_PYTHONS:-}" ]; then
    read -r -a pythons <<<"$OSTREL_BLOCKCHECK_PYTHONS"
else
    pythons=()
    for minor in 3.12 3.13; do
        # X.Y.Z only: a free-threaded X.Y.Zt cannot load the abi3 module
        py=$(ls -d "$versions/$minor".*/bin/"python$minor" 2>/dev/null | grep -E "/$minor\.[0-9]+/bin/" \
            | sort -V | tail -n 1) || true
        [ -n "$py" ] || die "no Python $minor in $versions"
        pythons+=("$py")
    done
fi
for py in "${pythons[@]}"; do
    "$py" -c 'import sys; assert sys.version_info >= (3, 12)' 2>/dev/null \
        || die "$py is not a Python 3.12 or later (the vector-call paths start there)"
done

wheel=${OSTREL_WHEEL:-}
if [ -z "$wheel" ]; then
    shopt -s nullglob
    found=("$root"/dist/ostrel-*.whl)
    shopt -u nullglob
    [ ${#found[@]} -eq 1 ] || die "expected one wheel in $root/dist (run tools/build_wheel.sh), found ${#found[@]}"
    wheel=${found[0]}
fi
rm -rf "$work/wheel"
mkdir -p "$work/wheel"
"${pythons[0]}" -m zipfile -e "$wheel" "$work/wheel"
echo "blockcheck: $(basename "$wheel")"

failed=0
for py in "${pythons[@]}"; do
    echo
    echo "blockcheck: $py"
    "$py" -I "$root/tests/leakcheck/leakcheck.py" "$work/wheel" --blocks || failed=1
done
[ "$failed" = 0 ] || die "memory blocks grew on some path (or a case took another path)"

[ "$self_test" = 1 ] || exit 0
py=${pythons[0]}
echo
echo "blockcheck self-test: a scratch copy whose plain vector calls (os.path.join in set_log_name)"
echo "and whose vector method calls answering a list (tolist in get_sig of an array) keep a reference"
echo "to the result must fail the check, on paths of those two methods only"
if ! cmake --version >/dev/null 2>&1; then
    command -v apt-get >/dev/null || die "cmake missing"
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends cmake make g++ >/dev/null
fi
src=$work/injected-src
rm -rf "$src" "$work/injected-build"
mkdir -p "$src"
tar -C "$root" --exclude=./.git --exclude=./build --exclude=./dist --exclude=./tests --exclude=./sim \
    --exclude=./examples --exclude=./bench -cf - . | tar -C "$src" -xf -
# Both leaks sit on branches taken only from 3.12 on, so the check catching
# them also shows that it ran those branches.
"$py" - "$src" <<'EOF'
import pathlib
import re
import sys

# The branches, found by the function pointer they test, in whichever header
# holds the call helpers.
METHOD = re.compile(r"if \([\w:.>-]*\bvectorcall_method\) \{")
PLAIN = re.compile(r"if \([\w:.>-]*\bvectorcall\) \{")
found = [p for p in sorted(pathlib.Path(sys.argv[1], "org").rglob("*.h")) if METHOD.search(p.read_text())]
if len(found) != 1:
    sys.exit(f"self-test: expected one header with the vector method call branch, found {found}")
path = found[0]
text = path.read_text()


def keep_result(text, branch, condition):
    """Rewrites the first `return EXPR;` after `branch` (however EXPR is
    spelled) to keep a reference to its result when `condition` holds."""
    m = branch.search(text)
    ret = text.find("return ", m.end()) if m else -1
    if ret < 0:
        sys.exit(f"self-test: injection point gone from {path}: {branch.pattern} ... return")
    i, depth = ret + len("return "), 0
    while text[i] != ";" or depth:  # to the semicolon outside all brackets
        depth += (text[i] in "([{") - (text[i] in ")]}")
        i += 1
    expr = text[ret + len("return "):i]
    body = f"{{ Ref r = {expr}; if ({condition}) Py_XINCREF(r.get()); return r; }}"
    return text[:ret] + body + text[i + 1:]


text = keep_result(text, PLAIN, "true")
# of the methods called, only tolist answers with a list
text = keep_result(text, METHOD, "r.get() && PyList_Check(r.get())")
path.write_text(text)
EOF
generator=()
ninja --version >/dev/null 2>&1 && generator=(-G Ninja)
log=$work/injected-build.log
# Release, as the wheel is built; the plain CMake build targets the 3.10 stable ABI as the wheel does.
{ cmake -S "$src" -B "$work/injected-build" "${generator[@]}" -DPython_EXECUTABLE="$py" \
    -DCMAKE_BUILD_TYPE=Release && cmake --build "$work/injected-build"; } >"$log" 2>&1 \
    || { cat "$log" >&2; die "self-test: the injected copy did not build"; }
set +e
"$py" -I "$root/tests/leakcheck/leakcheck.py" "$work/injected-build" --blocks | tee "$work/injected.out"
status=${PIPESTATUS[0]}
set -e
[ "$status" = 1 ] || die "self-test: the injected leaks went unnoticed (exit $status)"
for method in set_log_name get_sig; do
    grep -qE "^LEAK +$method " "$work/injected.out" || die "self-test: no leak found in $method"
done
if grep -E "^LEAK" "$work/injected.out" | grep -vqE "^LEAK +(set_log_name|get_sig) "; then
    die "self-test: paths that make neither leaking call were reported"
fi
echo "blockcheck self-test: the injected leaks were caught, $(grep -c '^LEAK' "$work/injected.out") paths"
