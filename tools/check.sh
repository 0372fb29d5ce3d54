#!/usr/bin/env bash
# Every check CI runs, in order; stops at the first failure. Each step installs
# what it needs (virtual environments under build/, Debian packages with apt).
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s [%d s into the run]\n' "$*" "$SECONDS"; }

step "release: the manylinux and Windows x64 wheels (the latter's native parts run under Wine), both sdists and the simulated tool's wheel, each checked (twine, auditwheel, abi3audit, pip, the unpacked sdists)"
bash tools/dist.sh
step "the Windows wheel in python.org's CPython 3.10-3.13 under Wine: the project suite, the simulated tool's suite and the examples"
bash tools/windows_suite.sh
step "Debian sid root for 3.14 and 3.15, made once with debootstrap; the steps below reuse it"
bash tools/chroot.sh prepare
step "tests on every interpreter 3.10-3.15 (3.14 and 3.15 in the Debian root), type stubs"
bash tools/matrix.sh
step "the test suite in development mode with ResourceWarning an error, on the newest pyenv interpreter"
bash tools/dev_mode.sh
step "allocation-failure sweep of the import, every allocation (stride 1) on 3.10-3.15: no crash in the module, no lost exception (about 3 min on 2 cores)"
bash tools/startup_sweep.sh
step "type stubs as editors read them: pyright, strict"
bash tools/pyright.sh
step "the test suite where the simulated tool is not installed: collects, its tests skip"
bash tools/without_sim.sh
step "AddressSanitizer and UndefinedBehaviorSanitizer build, whole test suite, on 3.10, 3.12 and 3.13"
bash tools/sanitize.sh
step "reference leaks on every path, debug interpreters 3.11 (host) and 3.14 (Debian root); then injected leaks must be caught"
bash tools/leakcheck.sh --self-test
step "memory blocks on every path, the wheel on release 3.12 and 3.13; then injected leaks must be caught"
bash tools/blockcheck.sh --self-test
step "benchmark, one short round on every interpreter: it runs (figures: bench/README.md)"
python3 bench/bench.py --all --smoke
printf '\n=== all checks passed\n'
