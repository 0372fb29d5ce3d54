#!/usr/bin/env bash
# The test suite once more, in the interpreter's development mode with
# ResourceWarning an error (a file or socket left to the collector fails the
# test that left it), on the newest pyenv interpreter, in the venv
# tools/matrix.sh made for it (the wheel, the test extra, the simulated tool).
#
# Environment (optional): OSTREL_VENVS  where the matrix made its venvs (default <repo>/build/venvs)
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/lib.sh" dev_mode
python=$(newest_python "") || fail "no pyenv interpreter under $pyenv_versions"
minor=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
venv=${OSTREL_VENVS:-$repo/build/venvs}/py$minor
"$venv/bin/python" -c 'import ostrel, pytest' 2>/dev/null || fail "no venv with ostrel and pytest at $venv (run tools/matrix.sh)"

suites=(tests)
[[ -d $repo/sim/tests ]] && suites+=(sim/tests)
log=$repo/build/dev-mode.log
mkdir -p "$repo/build/matrix-tmp"
start=$SECONDS
# -W twice: the interpreter's filter covers start-up and collection,
# pytest's each test; a warning raised in a finaliser, which pytest reports
# as unraisable, fails as well. The tests' own child processes run as the
# tests make them.
(cd "$repo" && "$venv/bin/python" -X dev -W error::ResourceWarning \
    -m pytest "${suites[@]}" -q -p no:cacheprovider --basetemp="$repo/build/matrix-tmp/dev-mode" \
    -W error::ResourceWarning -W error::pytest.PytestUnraisableExceptionWarning) >"$log" 2>&1
status=$?
summary=$(grep -E '^=* ?[0-9]+ (passed|failed|error)' "$log" | tail -n 1 | sed 's/=//g; s/^ *//; s/ *$//')
if (( status != 0 )); then
    show_log "$log" 60
    fail "$minor -X dev -W error::ResourceWarning: pytest exit $status: ${summary:-see $log}"
fi
say "$minor -X dev -W error::ResourceWarning: PASSED, $summary [$((SECONDS - start)) s]"
