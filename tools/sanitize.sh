#!/usr/bin/env bash
# Runs the whole test suite against a build of the module with
# AddressSanitizer and UndefinedBehaviorSanitizer; fails on any report.
#
#   tools/sanitize.sh [pytest arguments]     default: tests
#
# The interpreter is not instrumented, so the sanitizer runtimes are preloaded
# and Python's own allocator is turned off (PYTHONMALLOC=malloc) so that
# AddressSanitizer sees every object allocation. Leak detection is off: the
# interpreter itself leaves memory behind at exit (the reference-leak check,
# tools/leakcheck.sh, covers the module's leaks).
#
# PYTHON picks the interpreter (default: a 3.10, else python3);
# OSTREL_SANITIZE_DIR the scratch directory with the virtualenv and the build
# (default: <repo>/build/sanitize, so that no other checkout's CMake cache is met).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${OSTREL_SANITIZE_DIR:-$root/build/sanitize}
pick_python() {
    local candidate
    for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.10*/bin/python3 python3.10 python3; do
        # a pyenv shim may exist without the version being selected
        if "$candidate" -c 'import sys; assert sys.version_info >= (3, 10)' 2>/dev/null; then
            echo "$candidate"
            return
        fi
    done
    echo "sanitize: no Python 3.10 or later" >&2
    exit 1
}
python=${PYTHON:-$(pick_python)}
[ $# -gt 0 ] || set -- tests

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
