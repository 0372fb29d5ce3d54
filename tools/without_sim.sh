#!/usr/bin/env bash
# Runs the test suite where the simulated tool is not installed, as a
# contributor's quick route does (pip install ".[test]", then pytest): every
# test file must collect, and the tests that need the simulated tool skip.
#
# A fresh venv under build/venvs/without-sim, with Python 3.10, gets the one
# wheel from dist/ with its test extra and numpy, and nothing that provides
# pyostrel. Environment (optional): OSTREL_WHEEL, OSTREL_DIST, PYENV_VERSIONS.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/lib.sh" without-sim
dist=${OSTREL_DIST:-$repo/dist}
venv=$repo/build/venvs/without-sim
# The native helper tools/build_wheel.sh builds; without it the tests build their own.
if [[ -z ${OSTREL_VERSION_PARSE:-} && -x $repo/build/native/version_parse ]]; then
    export OSTREL_VERSION_PARSE=$repo/build/native/version_parse
fi

wheel=$(the_wheel "$dist") || fail "$wheel"
python=$(newest_python 3.10 || command -v python3.10 || command -v python3)

{ fresh_venv "$python" "$venv" && pip_install "$venv" "$venv.log" "$wheel[test]" numpy; } \
    || fail "installing the wheel with its test extra"
if "$venv/bin/python" -c 'import pyostrel' 2>/dev/null; then
    fail "pyostrel is importable in $venv: not a venv without the simulated tool"
fi

cd "$repo"
log=$venv/pytest.log
if "$venv/bin/python" -m pytest tests -q -p no:cacheprovider --basetemp="$venv/pytest-tmp" >"$log" 2>&1; then
    say "$("$venv/bin/python" -V): $(tail -n 1 "$log" | sed 's/=//g; s/^ *//; s/ *$//')"
else
    tail -n 40 "$log" | sed 's/^/    | /'
    fail "python -m pytest tests failed without the simulated tool (log: $log)"
fi
