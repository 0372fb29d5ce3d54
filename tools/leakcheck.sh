#!/usr/bin/env bash
# Reference-leak check: builds the module against a debug interpreter (whose
# sys.gettotalrefcount counts every reference taken and dropped, the module's
# own included) and runs tests/leakcheck/leakcheck.py on it. Exits non-zero
# when the total reference count grows on any path.
#
#   tools/leakcheck.sh               the check
#   tools/leakcheck.sh --self-test   also shows that it catches leaks: builds
#                                    with OSTREL_LEAK_SELF_TEST (a leaked
#                                    reference on every successful call and in
#                                    the multiple-values binding error) and
#                                    expects the check to fail
#
# Runs on two debug interpreters: this host's (installed with its apt, with
# its headers and CMake, when missing) and Debian sid's 3.14 in the root of
# tools/chroot.sh, whose calls take the vector-call path and the 3.12+ call
# helpers. OSTREL_DEBUG_PYTHON names one interpreter on this host instead;
# OSTREL_LEAKCHECK_DIR the scratch directory (default: <repo>/build/leakcheck,
# and build/leakcheck-3.14 for the root: a CMake cache made from another
# checkout would be refused).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh" leakcheck

if [ "${1:-}" = "--one" ]; then
    shift
elif [ -z "${OSTREL_DEBUG_PYTHON:-}" ]; then
    # Both at once (each build and run uses about one core), each one's
    # output shown whole when it ends.
    mkdir -p "$root/build"
    bash "$0" --one "$@" >"$root/build/leakcheck-host.out" 2>&1 &
    host=$!
    OSTREL_DEBUG_PYTHON=/usr/bin/python3.14-dbg OSTREL_LEAKCHECK_DIR=$root/build/leakcheck-3.14 \
        bash "$root/tools/chroot.sh" run bash tools/leakcheck.sh --one "$@" >"$root/build/leakcheck-3.14.out" 2>&1 &
    in_root=$!
    status=0
    wait "$host" || status=1
    cat "$root/build/leakcheck-host.out"
    echo
    wait "$in_root" || status=1
    cat "$root/build/leakcheck-3.14.out"
    exit $status
fi
work=${OSTREL_LEAKCHECK_DIR:-$root/build/leakcheck}
self_test=0
[ "${1:-}" = "--self-test" ] && self_test=1

find_debug_python() {
    for v in 3.13 3.12 3.11 3.10; do
        if command -v "python$v-dbg" >/dev/null && [ -e "/usr/include/python${v}d/Python.h" ] \
            && [ -e "/usr/include/python$v/object.h" ]; then
            command -v "python$v-dbg"
            return 0
        fi
    done
    return 1
}

py=${OSTREL_DEBUG_PYTHON:-}
if [ -z "$py" ] && ! py=$(find_debug_python); then
    if ! command -v apt-get >/dev/null; then
        say "no debug interpreter (python3.X-dbg) and no apt-get to install one" >&2
        exit 2
    fi
    apt-get update -q >/dev/null
    for v in 3.13 3.12 3.11 3.10; do
        if apt-cache show "python$v-dbg" >/dev/null 2>&1; then
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
                "python$v-dbg" "libpython$v-dbg" "libpython$v-dev" >/dev/null
            break
        fi
    done
    py=$(find_debug_python) || { say "no debug interpreter to be had" >&2; exit 2; }
fi
# (a pyenv shim can exist without a cmake behind it, so ask the tool itself)
if ! cmake --version >/dev/null 2>&1; then
    command -v apt-get >/dev/null || { say "cmake missing" >&2; exit 2; }
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends cmake make g++ >/dev/null
fi
generator=()
ninja --version >/dev/null 2>&1 && generator=(-G Ninja)

# Builds the module from source tree $1 into $2 and checks that its reference
# counting goes through the interpreter's counted functions.
build() {
    local src=$1 out=$2
    shift 2
    # Made afresh: CMake refuses a cache from another source tree (a moved or
    # copied checkout), and a build of seconds is not worth keeping.
    rm -rf "$out"
    # The debug include directory links to the release headers, which would
    # pick up the release pyconfig.h: name the debug build explicitly.
    cmake -S "$src" -B "$out" "${generator[@]}" -DPython_EXECUTABLE="$py" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS=-DPy_DEBUG "$@" >"$out.log" 2>&1 || { cat "$out.log" >&2; return 1; }
    cmake --build "$out" >>"$out.log" 2>&1 || { cat "$out.log" >&2; return 1; }
    # _Py_IncRef, or Py_IncRef where the headers (3.14) keep _Py_IncRef for a
    # limited API from 3.10.0a7; both count in a debug interpreter.
    if ! imports_symbol "$out"/ostrel*.so '_?Py_IncRef'; then
        say "$out: the module does not count its references (no _Py_IncRef or Py_IncRef)" >&2
        return 1
    fi
}

mkdir -p "$work"
say "$("$py" -c 'import sys; print(sys.executable, sys.version.split()[0])')"
build "$root" "$work/build"
"$py" -I "$root/tests/leakcheck/leakcheck.py" "$work/build"

if [ "$self_test" = 1 ]; then
    echo
    echo "leakcheck self-test: a build that leaks a reference on every successful call and in the"
    echo "multiple-values binding error must fail the check"
    build "$root" "$work/injected-build" -DOSTREL_LEAK_SELF_TEST=ON
    set +e
    "$py" -I "$root/tests/leakcheck/leakcheck.py" "$work/injected-build"
    status=$?
    set -e
    if [ "$status" != 1 ]; then
        echo "leakcheck self-test: the injected leaks went unnoticed (exit $status)" >&2
        exit 1
    fi
    echo "leakcheck self-test: the injected leaks were caught"
fi
