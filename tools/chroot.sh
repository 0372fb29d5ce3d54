#!/usr/bin/env bash
# A Debian unstable (sid) root for the interpreters bookworm does not have:
# CPython 3.14 and 3.15, the 3.14 debug build, their headers and a compiler
# (numexpr builds from source on 3.15). Made once with debootstrap under
# build/, reused by every later step until removed.
#
#   tools/chroot.sh prepare        make the root if it is absent or unfinished
#   tools/chroot.sh run CMD [ARG]  prepare, then run CMD inside, from the repository
#
# `run` works in a private mount namespace: /proc, /dev and the repository
# (bound at its own path, so every path under it means the same inside and
# out) are mounted there only, and vanish with the namespace even when the
# command is killed. Inside, the environment is a clean one: PATH, HOME, the
# CA bundle for pip, and the CI, OSTREL_* and BLAS/OpenMP variables passed on.
# The host's apt sources are never touched: the root has its own.
#
# Environment (optional): OSTREL_CHROOT  the root (default <repo>/build/sid-root)
#                         OSTREL_MIRROR  the Debian mirror (default http://deb.debian.org/debian)
# Needs root and debootstrap (installed with the host's apt when missing).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${OSTREL_CHROOT:-$repo/build/sid-root}
mirror=${OSTREL_MIRROR:-http://deb.debian.org/debian}
packages=(python3.14 python3.14-venv python3.14-dev python3.14-dbg
          python3.15 python3.15-venv python3.15-dev g++ make cmake)
stamp=$root/.ostrel-packages
. "$repo/tools/lib.sh" chroot

# Anything still mounted below the root (only possible from a run outside
# this script): deleting or reusing it then would reach into the host.
mounted_below() { findmnt -rn -o TARGET | grep -qF "$root/"; }

prepare() {
    [[ $(id -u) == 0 ]] || fail "not root: cannot make the Debian sid root for 3.14/3.15 at $root"
    mkdir -p "$(dirname "$root")"
    # Steps started side by side wait for one preparation; the lock is let go
    # before any command runs, or commands in the root would run one at a time.
    exec 9>"$root.lock"
    flock 9
    if [[ -f $stamp && $(<"$stamp") == "${packages[*]}" ]]; then
        exec 9>&-
        [[ ${1:-} == quiet ]] || say "$root ready (made earlier)" >&2
        return 0
    fi
    mounted_below && fail "something is still mounted below $root; unmount it first"
    local start=$SECONDS log=$root.log
    if ! command -v debootstrap >/dev/null; then
        { command -v apt-get >/dev/null \
            && apt-get update -q >"$log" 2>&1 \
            && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >>"$log" 2>&1; } \
            || fail "no debootstrap, and the host's apt could not install it (see $log)"
    fi
    # A root without the debootstrap mark was cut short: start again.
    if [[ ! -x $root/usr/bin/apt-get || ! -f $root/.ostrel-bootstrapped ]]; then
        rm -rf "$root"
        debootstrap --variant=minbase sid "$root" "$mirror" >"$log" 2>&1 \
            || { tail -n 20 "$log" >&2; fail "debootstrap sid $root (see $log)"; }
        touch "$root/.ostrel-bootstrapped"
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The mirror serves a fixed snapshot whose Release file has a past expiry date.
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99ostrel-snapshot"
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c \
        "apt-get update -q && apt-get install -y -q --no-install-recommends ${packages[*]}" >>"$log" 2>&1 \
        || { tail -n 20 "$log" >&2; fail "apt-get install in $root (see $log)"; }
    # Last, so that a ca-certificates run inside cannot replace it: pip there
    # must trust what the host trusts.
    mkdir -p "$root/etc/ssl/certs"
    cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
    echo "${packages[*]}" >"$stamp"
    exec 9>&-
    say "made $root (Debian sid, $(chroot "$root" python3.14 -c 'import sys; print(sys.version.split()[0])'), $(chroot "$root" python3.15 -c 'import sys; print(sys.version.split()[0])')) in $((SECONDS - start)) s" >&2
}

run() {
    prepare quiet
    [[ $# -gt 0 ]] || fail "run: no command"
    local pass=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
                PIP_CERT=/etc/ssl/certs/ca-certificates.crt PIP_DISABLE_PIP_VERSION_CHECK=1
                PIP_DEFAULT_TIMEOUT=${PIP_DEFAULT_TIMEOUT:-180})
    local name
    while IFS='=' read -r name _; do
        [[ $name =~ ^(CI|OSTREL_[A-Z0-9_]+|OPENBLAS_[A-Z0-9_]+|OMP_NUM_THREADS|MKL_NUM_THREADS)$ ]] \
            && pass+=("$name=${!name}")
    done < <(env)
    # The mounts live in this namespace only; the trap is for a command that
    # ends the namespace's shell early (the namespace drops them regardless).
    exec unshare --mount --propagation private -- bash -c '
        set -e
        root=$1 repo=$2; shift 2
        trap "umount -R \"$root$repo\" \"$root/dev\" \"$root/proc\" 2>/dev/null || true" EXIT
        mount -t proc proc "$root/proc"
        mkdir -p "$root/dev" "$root$repo"
        mount --rbind /dev "$root/dev"
        mount --bind "$repo" "$root$repo"
        cd /
        chroot "$root" /usr/bin/env -i "$@"
    ' ostrel-chroot "$root" "$repo" "${pass[@]}" /bin/sh -c 'cd "$0" && exec "$@"' "$repo" "$@"
}

case ${1:-} in
    prepare) prepare ;;
    run) shift; run "$@" ;;
    *) echo "usage: tools/chroot.sh prepare | run CMD [ARG...]" >&2; exit 2 ;;
esac
