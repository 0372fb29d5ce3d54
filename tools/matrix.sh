#!/usr/bin/env bash
# Runs the test suite with the one built wheel on every interpreter from 3.10
# up, then checks the type stubs.
#
# For each interpreter a fresh venv gets the wheel itself (never a rebuild),
# with numpy, the test extra of pyproject.toml (taken from the wheel's own
# metadata) and the simulated tool from sim/ when it is there; then
# `python -m pytest tests` runs from the repository root. A 3.9 venv with
# numpy is made for the tests that load the library on 3.9. Last, in the venv
# of the newest interpreter: mypy.stubtest against the installed module, and
# mypy --strict on tests/typing.
#
# Environment (all optional):
#   OSTREL_WHEEL          the wheel to test (default: the one ostrel-*.whl in $OSTREL_DIST)
#   OSTREL_DIST           where tools/build_wheel.sh put it (default: <repo>/dist)
#   PYENV_VERSIONS        where the interpreters are (default: $PYENV_ROOT/versions or ~/.pyenv/versions)
#   OSTREL_VENVS          where the venvs are made (default: <repo>/build/venvs)
#   OSTREL_VERSION_PARSE  the native version_parse helper (default: <repo>/build/native/version_parse)
# Prints one line per interpreter; exit status non-zero if any step failed.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
versions=${PYENV_VERSIONS:-${PYENV_ROOT:-$HOME/.pyenv}/versions}
dist=${OSTREL_DIST:-$repo/dist}
venvs=${OSTREL_VENVS:-$repo/build/venvs}
logs=$repo/build/matrix-logs
export OSTREL_VERSION_PARSE=${OSTREL_VERSION_PARSE:-$repo/build/native/version_parse}
# The interpreters the project supports; a newer one found is tested as well.
supported=(3.10 3.11 3.12 3.13)

say() { echo "matrix: $*"; }
die() { say "FAILED: $*"; exit 1; }
failures=0
record_failure() { say "$1: FAILED ($2)"; failures=$((failures + 1)); }
# Shown on failure: the end of a log, indented.
# (pip's warnings about this machine's unused local indexes are left out)
tail_log() { grep -v "^WARNING: Location '" "$1" | tail -n "${2:-40}" | sed 's/^/    | /'; }
pip_quiet() { "$1/bin/python" -m pip install -q --disable-pip-version-check "${@:2}"; }

wheel=${OSTREL_WHEEL:-}
if [[ -z $wheel ]]; then
    shopt -s nullglob
    found=("$dist"/ostrel-*.whl)
    shopt -u nullglob
    [[ ${#found[@]} -eq 1 ]] || die "expected one wheel in $dist (run tools/build_wheel.sh), found ${#found[@]}"
    wheel=${found[0]}
fi
[[ -f $wheel ]] || die "no wheel at $wheel"
[[ -x $OSTREL_VERSION_PARSE ]] || die "no version_parse helper at $OSTREL_VERSION_PARSE (run tools/build_wheel.sh)"
mkdir -p "$venvs" "$logs"
say "wheel $(basename "$wheel")"

# Newest X.Y.Z of a minor version; free-threaded builds (X.Y.Zt) cannot load
# abi3 libraries and are left out.
newest_patch() { ls -d "$versions/$1".*/bin/"python$1" 2>/dev/null | grep -E "/$1\.[0-9]+/bin/" | sort -V | tail -n 1; }

# Interpreters to test: the supported ones, and any newer one pyenv has.
minors=("${supported[@]}")
for dir in "$versions"/3.*; do
    minor=$(basename "$dir" | cut -d. -f1,2)
    [[ ${minor#3.} =~ ^[0-9]+$ ]] || continue
    if (( ${minor#3.} > 13 )) && [[ " ${minors[*]} " != *" $minor "* ]]; then
        minors+=("$minor")
    fi
done

sim=()
if [[ -f $repo/sim/pyproject.toml ]]; then
    sim=("$repo/sim[plot]")  # plot: the plotting example is run too
else
    say "sim/ not present: the simulated tool is not installed"
fi

# Fresh venvs, all installed at once (pip's time is mostly waiting and
# unpacking); the suites then run one after another, so that no two share a
# file or a port.
declare -A installer
for minor in "${minors[@]}"; do
    python=$(newest_patch "$minor")
    [[ -n $python ]] || continue
    venv=$venvs/py$minor
    (rm -rf "$venv" && "$python" -m venv "$venv" && pip_quiet "$venv" "$wheel[test]" numpy "${sim[@]}") \
        >"$logs/$minor.log" 2>&1 &
    installer[$minor]=$!
done

# 3.9: only a venv with numpy, for the tests that load the library there.
py39=$(newest_patch 3.9)
if [[ -n $py39 ]]; then
    v39=$venvs/py3.9
    if "$v39/bin/python" -c 'import numpy' 2>/dev/null \
        || { rm -rf "$v39" && "$py39" -m venv "$v39" && pip_quiet "$v39" numpy >"$logs/3.9-install.log" 2>&1; }; then
        export OSTREL_PY39=$v39/bin/python
        say "3.9: venv with numpy ready for the 3.9 loading tests"
    else
        tail_log "$logs/3.9-install.log"
        record_failure 3.9 "installing numpy"
    fi
else
    say "3.9: SKIPPED (no interpreter under $versions; the 3.9 tests look for one themselves or skip)"
fi

tested=0
last_venv=
for minor in "${minors[@]}"; do
    if [[ -z ${installer[$minor]:-} ]]; then
        say "$minor: SKIPPED (no interpreter under $versions)"
        continue
    fi
    tested=$((tested + 1))
    venv=$venvs/py$minor
    log=$logs/$minor.log
    if ! wait "${installer[$minor]}"; then
        tail_log "$log"
        record_failure "$minor" "installing into a fresh venv"
        continue
    fi
    version=$("$venv/bin/python" -c 'import platform; print(platform.python_version())')
    # The module must come from the wheel just installed, not from the tree.
    origin=$(cd "$repo" && "$venv/bin/python" -c 'import importlib.util; print(importlib.util.find_spec("ostrel").origin)')
    if [[ $origin != "$venv"/* ]]; then
        record_failure "$minor ($version)" "ostrel found at $origin, not in the venv"
        continue
    fi
    start=$SECONDS
    (cd "$repo" && "$venv/bin/python" -m pytest tests -q -p no:cacheprovider --basetemp="$venv/pytest-tmp") >>"$log" 2>&1
    status=$?
    summary=$(grep -E '^=* ?[0-9]+ (passed|failed|error|skipped)|no tests ran' "$log" | tail -n 1 | sed 's/=//g; s/^ *//; s/ *$//')
    if (( status == 0 )); then
        say "$minor ($version): PASSED, $summary [tests $((SECONDS - start)) s]"
        last_venv=$venv
    else
        tail_log "$log" 60
        record_failure "$minor ($version)" "pytest exit $status: ${summary:-see $log}"
    fi
done
(( tested > 0 )) || die "no interpreter from 3.10 up under $versions"

# Stubs: in the venv of the newest interpreter that passed.
if [[ -n $last_venv ]]; then
    log=$logs/typing.log
    if ! pip_quiet "$last_venv" mypy >"$log" 2>&1; then
        tail_log "$log"
        record_failure typing "installing mypy"
    else
        allowlist=()
        [[ -f $repo/tools/stubtest-allowlist.txt ]] && allowlist=(--allowlist "$repo/tools/stubtest-allowlist.txt")
        # From an empty directory, so nothing in the tree shadows the installed module.
        if out=$(cd "$last_venv" && bin/python -m mypy.stubtest ostrel "${allowlist[@]}" 2>&1); then
            say "stubtest ($(basename "$last_venv")): PASSED"
        else
            echo "$out" | sed 's/^/    | /'
            record_failure stubtest "stubs differ from the module"
        fi
        if out=$(cd "$repo" && "$last_venv/bin/python" -m mypy --strict --cache-dir "$last_venv/mypy-cache" tests/typing 2>&1); then
            say "mypy --strict tests/typing ($(basename "$last_venv")): PASSED"
        else
            echo "$out" | sed 's/^/    | /'
            record_failure mypy "tests/typing does not type-check against the stubs"
        fi
    fi
else
    record_failure typing "no interpreter passed, so no venv to check the stubs in"
fi

if (( failures > 0 )); then
    say "$failures step(s) FAILED"
    exit 1
fi
say "all passed"
