#!/usr/bin/env bash
# Checks the type stubs with pyright, the checker behind most editors' hover
# text (tools/matrix.sh runs mypy.stubtest and mypy --strict): tests/typing in
# strict mode, with every "pyright: ignore" required to match an error, so a
# call the stubs must reject that they start to accept fails here.
#
# A fresh venv under build/venvs/pyright gets the one wheel from dist/ (its
# ostrel-stubs are what is checked), numpy and pyright from PyPI; pyright's
# wheel carries the checker itself and runs it with the machine's node.
# Environment (optional): OSTREL_WHEEL, OSTREL_DIST, PYENV_VERSIONS as in tools/matrix.sh.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$repo/tools/lib.sh" pyright
dist=${OSTREL_DIST:-$repo/dist}
venv=$repo/build/venvs/pyright

command -v node >/dev/null || fail "no node on PATH (Debian's nodejs package provides it)"
wheel=$(the_wheel "$dist") || fail "$wheel"
# The newest interpreter, as the matrix's stub checks use.
python=$(newest_python || command -v python3)

{ fresh_venv "$python" "$venv" && pip_install "$venv" "$venv.log" "$wheel" numpy pyright; } \
    || fail "installing the wheel, numpy and pyright"
[[ -f $("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')/ostrel-stubs/__init__.pyi ]] \
    || fail "the wheel installed no ostrel-stubs"

cd "$repo"
if out=$("$venv/bin/pyright" -p tests/typing/pyrightconfig.json --pythonpath "$venv/bin/python" 2>&1); then
    say "$("$venv/bin/pyright" --version) ($("$venv/bin/python" -V)): $(echo "$out" | tail -n 1)"
else
    echo "$out" | sed 's/^/    | /'
    fail "tests/typing does not type-check against the stubs"
fi
