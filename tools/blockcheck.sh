#!/usr/bin/env bash
# Memory-block leak check on release interpreters from 3.12 up, where the
# module calls the package through the vector-call functions and no debug
# interpreter is at hand: runs tests/leakcheck/leakcheck.py --blocks on the
# built wheel's module, counting sys.getallocatedblocks per path. Exits
# non-zero when any path grows.
#
#   tools/blockcheck.sh               the check, on each interpreter
#   tools/blockcheck.sh --self-test   then builds with OSTREL_LEAK_SELF_TEST
#                                     (a reference kept to every call's result)
#                                     and expects the check to fail where the
#                                     results are new objects (on the first
#                                     interpreter)
#
# Environment (all optional):
#   OSTREL_BLOCKCHECK_PYTHONS  interpreters, space-separated (default: the newest
#                              3.12 and 3.13 that pyenv has)
#   OSTREL_WHEEL               the wheel (default: the one ostrel-*.whl in <repo>/dist)
#   OSTREL_BLOCKCHECK_DIR      scratch directory (default: <repo>/build/blockcheck)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh" blockcheck
work=${OSTREL_BLOCKCHECK_DIR:-$root/build/blockcheck}
self_test=0
# Five rounds, not three: a few failure paths (an attribute missing from the
# instance) hold some dozens of blocks more in some rounds than in others,
# which three rounds in a row once showed as a leak; over 30,000 calls they
# come back.
rounds=5
[ "${1:-}" = "--self-test" ] && self_test=1

if [ -n "${OSTREL_BLOCKCHECK_PYTHONS:-}" ]; then
    read -r -a pythons <<<"$OSTREL_BLOCKCHECK_PYTHONS"
else
    pythons=()
    for minor in 3.12 3.13; do
        py=$(newest_python "$minor") || die "no Python $minor in $pyenv_versions"
        pythons+=("$py")
    done
fi
for py in "${pythons[@]}"; do
    "$py" -c 'import sys; assert sys.version_info >= (3, 12)' 2>/dev/null \
        || die "$py is not a Python 3.12 or later (the vector-call paths start there)"
done

wheel=$(the_wheel "$root/dist") || die "$wheel"
rm -rf "$work/wheel"
mkdir -p "$work/wheel"
"${pythons[0]}" -m zipfile -e "$wheel" "$work/wheel"
say "$(basename "$wheel")"

failed=0
for py in "${pythons[@]}"; do
    echo
    say "$py"
    "$py" -I "$root/tests/leakcheck/leakcheck.py" "$work/wheel" --blocks --batches "$rounds" || failed=1
done
[ "$failed" = 0 ] || die "memory blocks grew on some path (or a case took another path)"

[ "$self_test" = 1 ] || exit 0
py=${pythons[0]}
echo
echo "blockcheck self-test: a build with OSTREL_LEAK_SELF_TEST keeps a reference to the result of"
echo "every successful call; of the results only get_sig's are new objects (the rest None, immortal"
echo "from 3.12 on), so the check must fail on get_sig's successful paths and nowhere else"
if ! cmake --version >/dev/null 2>&1; then
    command -v apt-get >/dev/null || die "cmake missing"
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends cmake make g++ >/dev/null
fi
rm -rf "$work/injected-build"
generator=()
ninja --version >/dev/null 2>&1 && generator=(-G Ninja)
log=$work/injected-build.log
# Release, as the wheel is built; the plain CMake build targets the 3.10 stable ABI as the wheel does.
{ cmake -S "$root" -B "$work/injected-build" "${generator[@]}" -DPython_EXECUTABLE="$py" \
    -DCMAKE_BUILD_TYPE=Release -DOSTREL_LEAK_SELF_TEST=ON && cmake --build "$work/injected-build"; } >"$log" 2>&1 \
    || { cat "$log" >&2; die "self-test: the leaking build failed"; }
set +e
"$py" -I "$root/tests/leakcheck/leakcheck.py" "$work/injected-build" --blocks --batches "$rounds" | tee "$work/injected.out"
status=${PIPESTATUS[0]}
set -e
[ "$status" = 1 ] || die "self-test: the injected leaks went unnoticed (exit $status)"
grep -qE "^LEAK +get_sig +ok:" "$work/injected.out" || die "self-test: no leak found in get_sig"
if grep -E "^LEAK" "$work/injected.out" | grep -vqE "^LEAK +get_sig +ok:"; then
    die "self-test: paths that return no new object were reported"
fi
echo "blockcheck self-test: the injected leaks were caught, $(grep -c '^LEAK' "$work/injected.out") paths"
