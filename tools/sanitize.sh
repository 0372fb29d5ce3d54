#!/usr/bin/env bash
# Runs the whole test suite against a build of the module with
# AddressSanitizer and UndefinedBehaviorSanitizer, on 3.10 and on 3.12 and
# 3.13, where the module calls through the vector-call functions instead;
# fails on any report.
#
#   tools/sanitize.sh [pytest arguments]     default: tests, and sim/tests when it exists
#
# The interpreter is not instrumented, so the sanitizer runtimes are preloaded
# and Python's own allocator is turned off (PYTHONMALLOC=malloc) so that
# AddressSanitizer sees every object allocation. Leak detection is off: the
# interpreter itself leaves memory behind at exit (the reference-leak check,
# tools/leakcheck.sh, covers the module's leaks).
#
# OSTREL_SANITIZE_PYTHONS names the interpreters, space-separated (default:
# the newest 3.10, 3.12 and 3.13 that pyenv has, else python3.X on PATH).
# OSTREL_SANITIZE_DIR is the scratch directory, with a virtualenv and a build
# per interpreter (default: <repo>/build/sanitize, so that no other checkout's
# CMake cache is met).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${OSTREL_SANITIZE_DIR:-$root/build/sanitize}
pick_python() {
    local candidate
    # X.Y.Z only: a free-threaded X.Y.Zt cannot load the abi3 module
    for candidate in $(ls -d "${PYENV_ROOT:-$HOME/.pyenv}/versions/$1".*/bin/python3 2>/dev/null \
            | grep -E "/$1\.[0-9]+/bin/" | sort -rV) "python$1"; do
        # a pyenv shim may exist without the version being selected
        if "$candidate" -c "import sys; assert '%d.%d' % sys.version_info[:2] == '$1'" 2>/dev/null; then
            echo "$candidate"
            return
        fi
    done
    echo "sanitize: no Python $1" >&2
    return 1
}
if [ $# -eq 0 ]; then
    set -- tests
    [ -d "$root/sim/tests" ] && set -- "$@" sim/tests
fi

if [ -z "${OSTREL_SANITIZE_ONE:-}" ]; then
    # Each interpreter in turn, by running this script again for just that one.
    if [ -n "${OSTREL_SANITIZE_PYTHONS:-}" ]; then
        read -r -a pythons <<<"$OSTREL_SANITIZE_PYTHONS"
    else
        pythons=()
        for minor in 3.10 3.12 3.13; do
            python=$(pick_python "$minor") || exit 1
            pythons+=("$python")
        done
    fi
    failed=()
    for python in "${pythons[@]}"; do
        version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
        start=$SECONDS
        if OSTREL_SANITIZE_ONE=$python OSTREL_SANITIZE_DIR=$work/$version bash "$0" "$@"; then
            echo "sanitize: $version passed ($((SECONDS - start)) s)"
        else
            echo "sanitize: $version FAILED ($((SECONDS - start)) s)" >&2
            failed+=("$version")
        fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "sanitize: failed on ${failed[*]}" >&2
        exit 1
    fi
    exit 0
fi
python=$OSTREL_SANITIZE_ONE

mkdir -p "$work"
if [ ! -x "$work/venv/bin/python" ]; then
    "$python" -m venv "$work/venv"
fi
venv_python=$work/venv/bin/python
pip() { "$venv_python" -m pip install -q --disable-pip-version-check "$@" >>"$work/pip.log" 2>&1 \
    || { cat "$work/pip.log" >&2; exit 1; }; }
: >"$work/pip.log"
pip -U "pip>=23.1"  # for -C config settings
pip scikit-build-core cmake ninja numpy pytest hypothesis
pip "$root/sim[plot]"  # plot: the plotting example runs too
pip --no-build-isolation --force-reinstall --no-deps \
    -Cbuild-dir="$work/build" -Ccmake.build-type=Debug -Ccmake.define.OSTREL_SANITIZE=ON "$root"

module=$("$venv_python" -c 'import importlib.util; print(importlib.util.find_spec("ostrel").origin)')
symbols=$(nm -D "$module")
if ! grep -q ' U __asan_init' <<<"$symbols" || ! grep -q ' U __ubsan_handle' <<<"$symbols"; then
    echo "sanitize: $module is not instrumented" >&2
    exit 1
fi

runtimes=""
for lib in libasan.so libubsan.so; do
    path=$(${CXX:-g++} -print-file-name="$lib")
    [ -e "$path" ] || { echo "sanitize: $lib not found (g++ -print-file-name)" >&2; exit 1; }
    runtimes="$runtimes $path"
done

log=$work/pytest.log
echo "sanitize: $module"
echo "sanitize: running pytest $* under ASan+UBSan (log: $log)"
set +e
(cd "$root" && env \
    LD_PRELOAD="${runtimes# }" \
    PYTHONMALLOC=malloc \
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1:strict_init_order=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$venv_python" -m pytest -p no:cacheprovider -q "$@") 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

# Subprocesses of the tests run under the same runtimes; a report there may
# only show up in the captured output of a failing test, so look for any.
if grep -qE 'ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$log"; then
    echo "sanitize: sanitizer report found" >&2
    exit 1
fi
if [ "$status" != 0 ]; then
    echo "sanitize: pytest exited $status" >&2
    exit "$status"
fi
echo "sanitize: no sanitizer report"
