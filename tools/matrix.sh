#!/usr/bin/env bash
# Runs the test suite with the one built wheel on every interpreter from 3.10
# up, then checks the type stubs.
#
# 3.10-3.13 come from pyenv; 3.14 and 3.15 are Debian's, in the Debian sid
# root of tools/chroot.sh (made on first use, then reused), since this host's
# release has neither. For each interpreter a fresh venv gets the wheel itself
# (never a rebuild), with numpy, the test extra of pyproject.toml (taken from
# the wheel's own metadata) and the simulated tool from sim/ when it is there
# (its wheel, built once);
# then `python -m pytest tests sim/tests` (the second when present) runs from
# the repository root. A 3.9 venv with numpy is made for the tests that load
# the library on 3.9 (on the host only: the root has no 3.9). Last, in every
# venv whose suite passed, mypy.stubtest against the installed module, and
# mypy --strict on tests/typing (and sim/tests/typing, the simulated tool's
# types as a user's script and tests meet them) for each supported --python-version.
#
# Environment (all optional):
#   OSTREL_WHEEL          the wheel to test (default: the one ostrel-*.whl in $OSTREL_DIST)
#   OSTREL_DIST           where tools/build_wheel.sh put it (default: <repo>/dist)
#   PYENV_VERSIONS        where the interpreters are (default: $PYENV_ROOT/versions or ~/.pyenv/versions)
#   OSTREL_VENVS          where the host's venvs are made (default: <repo>/build/venvs; the
#                         root's are in <repo>/build/sid-venvs, a path it sees)
#   OSTREL_VERSION_PARSE  the native version_parse helper (default: <repo>/build/native/version_parse)
# Prints one line per interpreter; exit status non-zero if any step failed.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/lib.sh" matrix
dist=${OSTREL_DIST:-$repo/dist}
venvs=${OSTREL_VENVS:-$repo/build/venvs}
logs=$repo/build/matrix-logs
export OSTREL_VERSION_PARSE=${OSTREL_VERSION_PARSE:-$repo/build/native/version_parse}
# The interpreters the project supports, from pyenv and from the Debian root;
# a newer one pyenv has is tested as well.
supported=(3.10 3.11 3.12 3.13 3.14 3.15)
from_root=(3.14 3.15)
sid_venvs=$repo/build/sid-venvs

failures=0
record_failure() { say "$1: FAILED ($2)"; failures=$((failures + 1)); }

wheel=$(the_wheel "$dist") || fail "$wheel"
[[ -f $wheel ]] || fail "no wheel at $wheel"
[[ -x $OSTREL_VERSION_PARSE ]] || fail "no version_parse helper at $OSTREL_VERSION_PARSE (run tools/build_wheel.sh)"
mkdir -p "$venvs" "$logs" "$repo/build/matrix-tmp"
say "wheel $(basename "$wheel")"

# Interpreters to test: the supported ones, and any newer one pyenv has.
minors=("${supported[@]}")
for dir in "$pyenv_versions"/3.*; do
    minor=$(basename "$dir" | cut -d. -f1,2)
    [[ ${minor#3.} =~ ^[0-9]+$ ]] || continue
    if (( ${minor#3.} > 15 )) && [[ " ${minors[*]} " != *" $minor "* ]]; then
        minors+=("$minor")
    fi
done
in_root() { [[ " ${from_root[*]} " == *" $1 "* ]]; }
venv_of() { if in_root "$1"; then echo "$sid_venvs/py$1"; else echo "$venvs/py$1"; fi; }
# Runs a command for interpreter $1, from the repository root: on the host, or
# inside the Debian root (where the host's 3.9 does not exist).
run_for() {
    local minor=$1; shift
    if in_root "$minor"; then
        env -u OSTREL_PY39 bash "$repo/tools/chroot.sh" run "$@"
    else
        (cd "$repo" && "$@")
    fi
}

# The Debian root, made once (about a minute) and reused by later steps. Not
# to be had (no root, no debootstrap, no mirror): said in one line, and the
# run fails.
root_ready=0
start=$SECONDS
if out=$(bash "$repo/tools/chroot.sh" prepare 2>&1); then
    root_ready=1
    say "Debian sid root for ${from_root[*]}: ${out#chroot: } [$((SECONDS - start)) s]"
    mkdir -p "$sid_venvs"
    # The wheel, where the root sees it (OSTREL_WHEEL may be outside the repository).
    cp "$wheel" "$sid_venvs/"
    sid_wheel=$sid_venvs/$(basename "$wheel")
else
    [[ $out == *$'\n'* ]] && show_log <(echo "${out%$'\n'*}") 20
    say "${from_root[*]}: no Debian sid root, so not tested; this run fails (${out##*$'\n'})"
fi

suites=(tests)
[[ -d $repo/sim/tests ]] && suites+=(sim/tests)

sim=()
if [[ -f $repo/sim/pyproject.toml ]]; then
    # Its wheel, built once: setuptools builds in the source tree (sim/build),
    # which the installs below, running at once, would otherwise share.
    sim_wheels=$repo/build/sim-wheel
    rm -rf "$sim_wheels"
    "$(newest_python || command -v python3)" -m pip wheel -q --no-deps --disable-pip-version-check \
        -w "$sim_wheels" "$repo/sim" >"$logs/sim-wheel.log" 2>&1 \
        || { show_log "$logs/sim-wheel.log" 40; fail "building the wheel of sim/"; }
    sim=("$(echo "$sim_wheels"/ostrel_sim-*.whl)[plot,test]")  # plot: the plotting example is run too
else
    say "sim/ not present: the simulated tool is not installed"
fi

# Fresh venvs, all installed at once (pip's time is mostly waiting and
# unpacking); the suites then run side by side, one per core (each suite
# alone keeps a core idle about 40% of the time: it waits on its child
# processes). Each has its own venv and temporary folders and uses no port.
declare -A installer
for minor in "${minors[@]}"; do
    venv=$(venv_of "$minor")
    if in_root "$minor"; then
        (( root_ready )) || continue
        python=/usr/bin/python$minor use_wheel=$sid_wheel
    else
        python=$(newest_python "$minor")
        [[ -n $python ]] || continue
        use_wheel=$wheel
    fi
    run_for "$minor" bash -c '. "$1" matrix && fresh_venv "$3" "$2" && pip_quiet "$2" "${@:4}"' \
        - "$repo/tools/lib.sh" "$venv" "$python" "$use_wheel[test]" numpy "${sim[@]}" >"$logs/$minor.log" 2>&1 &
    installer[$minor]=$!
done

# 3.9: only a venv with numpy, for the tests that load the library there.
py39=$(newest_python 3.9)
if [[ -n $py39 ]]; then
    v39=$venvs/py3.9
    if "$v39/bin/python" -c 'import numpy' 2>/dev/null \
        || { fresh_venv "$py39" "$v39" && pip_quiet "$v39" numpy >"$logs/3.9-install.log" 2>&1; }; then
        export OSTREL_PY39=$v39/bin/python
        say "3.9: venv with numpy ready for the 3.9 loading tests"
    else
        show_log "$logs/3.9-install.log" 40
        record_failure 3.9 "installing numpy"
    fi
else
    say "3.9: SKIPPED (no interpreter under $pyenv_versions; the 3.9 tests look for one themselves or skip)"
fi

# At most this many suites, stub checks or mypy runs at a time.
parallel=$(nproc 2>/dev/null || echo 2)
# Waits until fewer than $parallel of the pids $@ are running.
throttle() {
    local pid n
    while :; do
        n=0
        for pid in "$@"; do kill -0 "$pid" 2>/dev/null && n=$((n + 1)); done
        (( n < parallel )) && return 0
        sleep 0.5
    done
}

tested=0
passed=()
started=()
declare -A version_of where_of suite_pid suite_start
for minor in "${minors[@]}"; do
    if [[ -z ${installer[$minor]:-} ]]; then
        if in_root "$minor"; then
            record_failure "$minor" "no Debian root to run it in (see the chroot line above)"
        else
            say "$minor: SKIPPED (no interpreter under $pyenv_versions)"
        fi
        continue
    fi
    tested=$((tested + 1))
    venv=$(venv_of "$minor")
    log=$logs/$minor.log
    if ! wait "${installer[$minor]}"; then
        show_log "$log" 40
        record_failure "$minor" "installing into a fresh venv"
        continue
    fi
    where=
    in_root "$minor" && where=", Debian sid root"
    version=$(run_for "$minor" "$venv/bin/python" -c 'import platform; print(platform.python_version())')
    # The module must come from the wheel just installed, not from the tree.
    origin=$(run_for "$minor" "$venv/bin/python" -c 'import importlib.util; print(importlib.util.find_spec("ostrel").origin)')
    if [[ $origin != "$venv"/* ]]; then
        record_failure "$minor ($version$where)" "ostrel found at $origin, not in the venv"
        continue
    fi
    throttle "${suite_pid[@]}"
    suite_start[$minor]=$SECONDS
    # Temporary folders outside the venv: coverage.py takes files under
    # sys.prefix for installed code and leaves them out of its report.
    # (its end time kept for the report, which may come later)
    { run_for "$minor" "$venv/bin/python" -m pytest "${suites[@]}" -q -p no:cacheprovider --basetemp="$repo/build/matrix-tmp/$minor" \
        >>"$log" 2>&1; status=$?; echo "$SECONDS" >"$logs/$minor.end"; exit "$status"; } &
    suite_pid[$minor]=$!
    started+=("$minor")
    version_of[$minor]=$version where_of[$minor]=$where
done
for minor in "${started[@]}"; do
    wait "${suite_pid[$minor]}"
    status=$?
    log=$logs/$minor.log version=${version_of[$minor]} where=${where_of[$minor]}
    summary=$(grep -E '^=* ?[0-9]+ (passed|failed|error|skipped)|no tests ran' "$log" | tail -n 1 | sed 's/=//g; s/^ *//; s/ *$//')
    if (( status == 0 )); then
        say "$minor ($version$where): PASSED, $summary [tests $(($(cat "$logs/$minor.end") - suite_start[$minor])) s]"
        passed+=("$minor")
    else
        show_log "$log" 60
        record_failure "$minor ($version$where)" "pytest exit $status: ${summary:-see $log}"
    fi
done
(( tested > 0 )) || fail "no interpreter from 3.10 up under $pyenv_versions"

# Stubs: stubtest in every venv that passed (the module as each interpreter
# sees it); mypy --strict on tests/typing once per supported version, in the
# newest of them.
if (( ${#passed[@]} > 0 )); then
    declare -A mypy_installer
    for minor in "${passed[@]}"; do
        run_for "$minor" "$(venv_of "$minor")/bin/python" -m pip install -q --disable-pip-version-check mypy \
            >"$logs/typing-$minor.log" 2>&1 &
        mypy_installer[$minor]=$!
    done
    allowlist=()
    [[ -f $repo/tools/stubtest-allowlist.txt ]] && allowlist=(--allowlist "$repo/tools/stubtest-allowlist.txt")
    newest=
    checked=()
    declare -A check_pid
    for minor in "${passed[@]}"; do
        venv=$(venv_of "$minor")
        if ! wait "${mypy_installer[$minor]}"; then
            show_log "$logs/typing-$minor.log" 40
            record_failure "stubtest ($minor)" "installing mypy"
            continue
        fi
        newest=$minor
        throttle "${check_pid[@]}"
        # From the venv, so nothing in the tree shadows the installed module.
        run_for "$minor" bash -c 'cd "$1" && shift && exec "$@"' - "$venv" \
            bin/python -m mypy.stubtest ostrel "${allowlist[@]}" >"$logs/stubtest-$minor.out" 2>&1 &
        check_pid[stubtest-$minor]=$!
        checked+=("stubtest-$minor")
    done
    typing_dirs=(tests/typing)
    [[ -d $repo/sim/tests/typing ]] && typing_dirs+=(sim/tests/typing)
    if [[ -n $newest ]]; then
        venv=$(venv_of "$newest")
        for target in "${supported[@]}"; do
            throttle "${check_pid[@]}"
            run_for "$newest" "$venv/bin/python" -m mypy --strict --python-version "$target" \
                --cache-dir "$venv/mypy-cache-$target" "${typing_dirs[@]}" >"$logs/mypy-$target.out" 2>&1 &
            check_pid[mypy-$target]=$!
            checked+=("mypy-$target")
        done
    fi
    for check in "${checked[@]}"; do
        wait "${check_pid[$check]}"
        status=$?
        out=$logs/$check.out
        case $check in
            stubtest-*)
                minor=${check#stubtest-}
                if (( status == 0 )); then
                    say "stubtest (${version_of[$minor]}): PASSED"
                else
                    sed 's/^/    | /' "$out"
                    record_failure "stubtest (${version_of[$minor]})" "stubs differ from the module"
                fi ;;
            mypy-*)
                target=${check#mypy-}
                if (( status == 0 )); then
                    say "mypy --strict --python-version $target ${typing_dirs[*]} (on ${version_of[$newest]}): PASSED"
                else
                    sed 's/^/    | /' "$out"
                    record_failure "mypy $target" "${typing_dirs[*]} do not type-check against the installed types"
                fi ;;
        esac
    done
else
    record_failure typing "no interpreter passed, so no venv to check the stubs in"
fi

if (( failures > 0 )); then
    say "$failures step(s) FAILED"
    exit 1
fi
say "all passed"
