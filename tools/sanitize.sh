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
. "$root/tools/lib.sh" sanitize
work=${OSTREL_SANITIZE_DIR:-$root/build/sanitize}
pick_python() {
    local candidate
    for candidate in $(newest_python "$1") "python$1"; do
        # a pyenv shim may exist without the version being selected
        if "$candidate" -c "import sys; assert '%d.%d' % sys.version_info[:2] == '$1'" 2>/dev/null; then
            echo "$candidate"
            return
        fi
    done
    say "no Python $1" >&2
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
            say "$version passed ($((SECONDS - start)) s)"
        else
            say "$version FAILED ($((SECONDS - start)) s)" >&2
            failed+=("$version")
        fi
    done
    [ ${#failed[@]} -eq 0 ] || die "failed on ${failed[*]}"
    exit 0
fi
python=$OSTREL_SANITIZE_ONE

mkdir -p "$work"
if [ ! -x "$work/venv/bin/python" ]; then
    "$python" -m venv "$work/venv"
fi
venv_python=$work/venv/bin/python
pip() { pip_install "$work/venv" "$work/pip.log" "$@" || exit 1; }
pip -U "pip>=23.1"  # for -C config settings
pip scikit-build-core cmake ninja numpy pytest hypothesis
pip "$root/sim[plot]"  # plot: the plotting example runs too
pip --no-build-isolation --force-reinstall --no-deps \
    -Cbuild-dir="$work/build" -Ccmake.build-type=Debug -Ccmake.define.OSTREL_SANITIZE=ON "$root"

module=$("$venv_python" -c 'import importlib.util; print(importlib.util.find_spec("ostrel").origin)')
imports_symbol "$module" __asan_init && imports_symbol "$module" __ubsan_handle || die "$module is not instrumented"

runtimes=""
for lib in libasan.so libubsan.so; do
    path=$(${CXX:-g++} -print-file-name="$lib")
    [ -e "$path" ] || die "$lib not found (g++ -print-file-name)"
    runtimes="$runtimes $path"
done

log=$work/pytest.log
say "$module"
say "running pytest $* under ASan+UBSan (log: $log)"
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
    die "sanitizer report found"
fi
if [ "$status" != 0 ]; then
    say "pytest exited $status" >&2
    exit "$status"
fi
say "no sanitizer report"
