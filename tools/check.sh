#!/usr/bin/env bash
# Every check CI runs, in order; stops at the first failure. Each step installs
# what it needs (virtual environments under build/, Debian packages with apt).
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s\n' "$*"; }

step "wheel: built once with Python 3.10, audited for the stable ABI"
bash tools/build_wheel.sh
step "tests on every interpreter from 3.10, type stubs"
bash tools/matrix.sh
step "AddressSanitizer and UndefinedBehaviorSanitizer build, whole test suite"
bash tools/sanitize.sh
step "reference leaks on every path, debug interpreter; then injected leaks must be caught"
bash tools/leakcheck.sh --self-test
step "benchmark, one short round"
python3 bench/bench.py --all --smoke
printf '\n=== all checks passed\n'
