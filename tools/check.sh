#!/usr/bin/env bash
# Every check CI runs, in order; stops at the first failure. Each step installs
# what it needs (virtual environments under build/, Debian packages with apt).
# A few steps that mostly wait (on the mirror, on pip, on their tests' child
# processes) run beside others: each is started early, and its output is shown
# under its own header where it is collected, with the time it took.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s [%d s into the run]\n' "$*" "$SECONDS"; }
declare -A beside_pid beside_start
# beside NAME COMMAND...: starts a step in the background.
beside() {
    mkdir -p build/check
    "${@:2}" >"build/check/$1.log" 2>&1 &
    beside_pid[$1]=$!
    beside_start[$1]=$SECONDS
}
# collect NAME HEADER: waits for it, then shows its header and output.
collect() {
    local status=0
    wait "${beside_pid[$1]}" || status=$?
    step "$2 (run beside the steps before, $((SECONDS - beside_start[$1])) s until collected)"
    cat "build/check/$1.log"
    (( status == 0 )) || { printf '=== FAILED: %s (exit %d)\n' "$1" "$status"; exit "$status"; }
}

# debootstrap waits on the mirror while the release builds.
beside chroot bash tools/chroot.sh prepare
step "release: the manylinux and Windows x64 wheels (the latter's native parts run under Wine), both sdists and the simulated tool's wheel, each checked (twine, auditwheel, abi3audit, pip, the unpacked sdists)"
bash tools/dist.sh
step "the Windows wheel in python.org's CPython 3.10-3.13 under Wine: the project suite, the simulated tool's suite and the examples"
bash tools/windows_suite.sh
collect chroot "Debian sid root for 3.14 and 3.15, made once with debootstrap; the steps below reuse it"
step "tests on every interpreter 3.10-3.15 (3.14 and 3.15 in the Debian root), side by side, one per core; type stubs"
bash tools/matrix.sh
beside without_sim bash tools/without_sim.sh
beside pyright bash tools/pyright.sh
step "the test suite in development mode with ResourceWarning an error, on the newest pyenv interpreter"
bash tools/dev_mode.sh
collect without_sim "the test suite where the simulated tool is not installed: collects, its tests skip"
collect pyright "type stubs as editors read them: pyright, strict"
step "allocation-failure sweep of the import, every allocation (stride 1) on 3.10-3.15: no crash in the module, no lost exception, no module the import needs loaded before it (about 1.5 min on 2 cores)"
bash tools/startup_sweep.sh
step "AddressSanitizer and UndefinedBehaviorSanitizer build, made once, whole test suite, on 3.10, 3.12 and 3.13"
bash tools/sanitize.sh
step "reference leaks on every path, debug interpreters 3.11 (host) and 3.14 (Debian root), side by side; then injected leaks must be caught"
bash tools/leakcheck.sh --self-test
step "memory blocks on every path, the wheel on release 3.12 and 3.13; then injected leaks must be caught"
bash tools/blockcheck.sh --self-test
step "benchmark, one short round on every interpreter: it runs (figures: bench/README.md)"
python3 bench/bench.py --all --smoke
printf '\n=== all checks passed\n'
