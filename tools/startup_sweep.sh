#!/usr/bin/env bash
# The allocation-failure sweep of the import (tools/startup_sweep.py) with the
# one built wheel on every interpreter from 3.10 up that has _testcapi: 3.10-3.13
# from pyenv, 3.14 and 3.15 in the Debian sid root of tools/chroot.sh. Fails on a
# crash in the module, an exception lost (SystemError for a NULL result without
# one), a module that does not work after a failed import, a hang or a crash it
# cannot place; a crash inside the interpreter's own code passes
# (docs/known-issues.md).
#
# Each interpreter gets a venv of its own (numpy once, the wheel afresh on every
# run), all made at once, then the sweep runs there with one child per core.
#
# Environment (all optional):
#   OSTREL_WHEEL          the wheel to sweep (default: the one ostrel-*.whl in $OSTREL_DIST)
#   OSTREL_DIST           where tools/build_wheel.sh put it (default: <repo>/dist)
#   OSTREL_SWEEP_STRIDE   sweep every N-th point only (default 1: all of them)
#   OSTREL_SWEEP_ONLY     the minor versions to sweep (default: "3.10 3.11 3.12 3.13 3.14 3.15")
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/lib.sh" startup_sweep
dist=${OSTREL_DIST:-$repo/dist}
stride=${OSTREL_SWEEP_STRIDE:-1}
read -r -a minors <<<"${OSTREL_SWEEP_ONLY:-3.10 3.11 3.12 3.13 3.14 3.15}"
from_root=(3.14 3.15)
logs=$repo/build/sweep-logs
mkdir -p "$logs"

wheel=$(the_wheel "$dist") || fail "$wheel"
[[ -f $wheel ]] || fail "no wheel at $wheel"
in_root() { [[ " ${from_root[*]} " == *" $1 "* ]]; }
# run=(): how to run a command for interpreter $1, on the host or in the root.
runner() { if in_root "$1"; then run=(bash "$repo/tools/chroot.sh" run); else run=(); fi; }

# The venvs are filled side by side (pip mostly waits); the sweeps then run
# one after another, each with one child per core.
declare -A installer venv_of
for minor in "${minors[@]}"; do
    if in_root "$minor"; then
        venv=$repo/build/sid-sweep-venvs/py$minor python=/usr/bin/python$minor
        mkdir -p "$repo/build/sid-sweep-venvs"
        cp "$wheel" "$repo/build/sid-sweep-venvs/"  # where the root sees it
        use_wheel=$repo/build/sid-sweep-venvs/$(basename "$wheel")
    else
        venv=$repo/build/sweep-venvs/py$minor python=$(newest_python "$minor")
        [[ -n $python ]] || { say "$minor: SKIPPED (no interpreter under $pyenv_versions)"; continue; }
        use_wheel=$wheel
    fi
    venv_of[$minor]=$venv
    runner "$minor"
    # shellcheck disable=SC2016 # expanded by the inner shell
    "${run[@]}" bash -c '. "$1" startup_sweep
            "$2/bin/python" -c "import numpy" 2>/dev/null || { fresh_venv "$3" "$2" && pip_quiet "$2" numpy; } || exit 1
            pip_quiet "$2" --force-reinstall --no-deps "$4"' \
            - "$repo/tools/lib.sh" "$venv" "$python" "$use_wheel" >"$logs/$minor.log" 2>&1 &
    installer[$minor]=$!
done

failures=0
for minor in "${minors[@]}"; do
    [[ -n ${installer[$minor]:-} ]] || continue
    venv=${venv_of[$minor]}
    runner "$minor"
    log=$logs/$minor.log
    start=$SECONDS
    if ! wait "${installer[$minor]}"; then
        show_log "$log" 30
        say "$minor: FAILED (installing into $venv)"
        failures=$((failures + 1))
        continue
    fi
    "${run[@]}" "$venv/bin/python" "$repo/tools/startup_sweep.py" --stride "$stride" \
        --json "$logs/$minor.json" >>"$log" 2>&1
    status=$?
    # what was swept (allocations, stride, modules the import brings in) and how each point ended
    summary=$(grep -E '^startup_sweep [0-9]' "$log" | head -n 1 | sed 's/^startup_sweep [^:]*: //')
    summary+=${summary:+"; "}$(grep -E '^  [0-9]+ points: ' "$log" | sed 's/^ *//')
    if (( status == 0 )); then
        say "$minor: PASSED, $summary [$((SECONDS - start)) s]"
    else
        show_log "$log" 80
        say "$minor: FAILED, ${summary:-see $log} [$((SECONDS - start)) s]"
        failures=$((failures + 1))
    fi
done
(( failures == 0 )) || fail "$failures interpreter(s)"
say "all passed"
