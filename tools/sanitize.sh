#!/usr/bin/env bash
# Runs the whole test suite against a build of the module with
# AddressSanitizer and UndefinedBehaviorSanitizer, on 3.10 and on 3.12 and
# 3.13, where the module calls through the vector-call functions instead;
# fails on any report.
#
#   tools/sanitize.sh [pytest arguments]     default: tests, and sim/tests when it exists
#
# The module is built once, as a stable-ABI wheel with the first interpreter's
# headers (3.10, as the release wheel is), and that one wheel is installed in
# every interpreter's venv: what runs is the same library on each, as with the
# release. The venvs are made side by side; each suite runs with pytest-xdist,
# one worker per core, since under the sanitizers the suite is bound by the
# processor (each test keeps its own process, as without xdist).
#
# The interpreter is not instrumented, so the sanitizer runtimes are preloaded
# and Python's own allocator is turned off (PYTHONMALLOC=malloc) so that
# AddressSanitizer sees every object allocation. Leak detection is off: the
# interpreter itself leaves memory behind at exit (the reference-leak check,
# tools/leakcheck.sh, covers the module's leaks).
#
# OSTREL_SANITIZE_PYTHONS names the interpreters, space-separated (default:
# the newest 3.10, 3.12 and 3.13 that pyenv has, else python3.X on PATH).
# OSTREL_SANITIZE_DIR is the scratch directory, with the build and a
# virtualenv per interpreter (default: <repo>/build/sanitize, so that no other
# checkout's CMake cache is met). OSTREL_SANITIZE_JOBS: xdist workers (default:
# the cores this process may use).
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

if [ -n "${OSTREL_SANITIZE_PYTHONS:-}" ]; then
    read -r -a pythons <<<"$OSTREL_SANITIZE_PYTHONS"
else
    pythons=()
    for minor in 3.10 3.12 3.13; do
        python=$(pick_python "$minor") || exit 1
        pythons+=("$python")
    done
fi
jobs=${OSTREL_SANITIZE_JOBS:-$(nproc)}
mkdir -p "$work"

# The simulated tool's wheel, built once: setuptools builds in the source
# tree (sim/build), which installs running at once would share.
rm -rf "$work/sim-wheel"
"${pythons[0]}" -m pip wheel -q --disable-pip-version-check --no-deps -w "$work/sim-wheel" "$root/sim" \
    >"$work/sim-wheel.log" 2>&1 || { show_log "$work/sim-wheel.log" 30 >&2; die "building the wheel of sim/"; }
sim_wheel=$(echo "$work"/sim-wheel/ostrel_sim-*.whl)

# One venv per interpreter (kept between runs), filled side by side: pip's
# time is mostly waiting. The first one also builds the module.
versions=() installers=()
for python in "${pythons[@]}"; do
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    versions+=("$version")
    venv=$work/$version/venv
    mkdir -p "$work/$version"
    # shellcheck disable=SC2016 # expanded by the inner shell
    bash -c '. "$1" sanitize
        [ -x "$2/bin/python" ] || "$3" -m venv "$2" || exit 1
        pip_quiet "$2" -U "pip>=23.1" && pip_quiet "$2" scikit-build-core cmake ninja numpy pytest pytest-xdist hypothesis coverage \
            && pip_quiet "$2" "$4[plot]"  # plot: the plotting example runs too' \
        - "$root/tools/lib.sh" "$venv" "$python" "$sim_wheel" >"$work/$version/pip.log" 2>&1 &
    installers+=($!)
done
for i in "${!installers[@]}"; do
    wait "${installers[$i]}" || { show_log "$work/${versions[$i]}/pip.log" 30 >&2; die "installing into the ${versions[$i]} venv"; }
done

builder=$work/${versions[0]}/venv
rm -rf "$work/wheel"
say "building the instrumented module once, with $("${pythons[0]}" -V)"
"$builder/bin/python" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w "$work/wheel" \
    -Cbuild-dir="$work/build" -Ccmake.build-type=Debug -Ccmake.define.OSTREL_SANITIZE=ON "$root" \
    >"$work/build.log" 2>&1 || { show_log "$work/build.log" 40 >&2; die "building the instrumented wheel"; }
wheel=$(echo "$work"/wheel/ostrel-*.whl)
[ -f "$wheel" ] || die "no wheel in $work/wheel"

runtimes=""
for lib in libasan.so libubsan.so; do
    path=$(${CXX:-g++} -print-file-name="$lib")
    [ -e "$path" ] || die "$lib not found (g++ -print-file-name)"
    runtimes="$runtimes $path"
done

failed=()
for i in "${!pythons[@]}"; do
    version=${versions[$i]} venv_python=$work/${versions[$i]}/venv/bin/python
    start=$SECONDS
    pip_install "$work/$version/venv" "$work/$version/pip.log" --force-reinstall --no-deps "$wheel" \
        || die "installing the instrumented wheel on $version"
    module=$("$venv_python" -c 'import importlib.util; print(importlib.util.find_spec("ostrel").origin)')
    imports_symbol "$module" __asan_init && imports_symbol "$module" __ubsan_handle || die "$module is not instrumented"
    log=$work/$version/pytest.log
    say "$version: running pytest $* under ASan+UBSan, $jobs workers (log: $log)"
    set +e
    (cd "$root" && env \
        LD_PRELOAD="${runtimes# }" \
        PYTHONMALLOC=malloc \
        ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1:strict_init_order=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$venv_python" -m pytest -p no:cacheprovider -q -n "$jobs" "$@") >"$log" 2>&1
    status=$?
    set -e
    summary=$(grep -E '^=* ?[0-9]+ (passed|failed|error)' "$log" | tail -n 1 | sed 's/=//g; s/^ *//; s/ *$//')
    # Subprocesses of the tests run under the same runtimes; a report there may
    # only show up in the captured output of a failing test, so look for any.
    if grep -qE 'ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$log"; then
        show_log "$log" 80 >&2
        say "$version FAILED: sanitizer report found ($((SECONDS - start)) s)" >&2
        failed+=("$version")
    elif [ "$status" != 0 ]; then
        show_log "$log" 60 >&2
        say "$version FAILED: pytest exited $status, ${summary:-see $log} ($((SECONDS - start)) s)" >&2
        failed+=("$version")
    else
        say "$version passed, no sanitizer report: $summary ($((SECONDS - start)) s)"
    fi
done
[ ${#failed[@]} -eq 0 ] || die "failed on ${failed[*]}"
