# Helpers the scripts in tools/ share; sourced, never run:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh" NAME
#
# NAME starts every line say, die and fail print. Defines functions and
# pyenv_versions only, and sets no shell options, so each script keeps its own
# (some run without -e). Also sourced inside the Debian root of tools/chroot.sh,
# which sees the repository at the same path.

lib_name=${1:?"tools/lib.sh: source it with the script's name"}
# Where pyenv keeps its interpreters.
pyenv_versions=${PYENV_VERSIONS:-${PYENV_ROOT:-$HOME/.pyenv}/versions}

say() { echo "$lib_name: $*"; }
die() { say "$*" >&2; exit 1; }
fail() { die "FAILED: $*"; }

# The newest pyenv interpreter of minor version $1 (3.12), or of any 3.x
# without $1: its pythonX.Y. Only X.Y.Z folders: a free-threaded X.Y.Zt
# cannot load the abi3 module. Prints nothing and returns 1 when there is none.
newest_python() {
    local dir found=()
    for dir in "$pyenv_versions"/3.*; do
        [[ ${dir##*/} =~ ^(3\.[0-9]+)\.[0-9]+$ ]] || continue
        [[ -z ${1:-} || ${BASH_REMATCH[1]} == "$1" ]] || continue
        [[ -x $dir/bin/python${BASH_REMATCH[1]} ]] && found+=("$dir/bin/python${BASH_REMATCH[1]}")
    done
    (( ${#found[@]} > 0 )) || return 1
    printf '%s\n' "${found[@]}" | sort -V | tail -n 1
}

# $OSTREL_WHEEL, else the one Linux ostrel wheel in folder $1 (a release
# folder holds the Windows one beside it). When there is not
# exactly one, prints why and returns 1: wheel=$(the_wheel "$dist") || fail "$wheel"
the_wheel() {
    [[ -z ${OSTREL_WHEEL:-} ]] || { echo "$OSTREL_WHEEL"; return 0; }
    local file found=()
    for file in "$1"/ostrel-*linux*.whl; do
        [[ -e $file ]] && found+=("$file")
    done
    (( ${#found[@]} == 1 )) || { echo "expected one wheel in $1 (run tools/build_wheel.sh), found ${#found[@]}"; return 1; }
    echo "${found[0]}"
}

# A log shown on failure: its last $2 lines (default all), indented, without
# pip's warnings about this machine's unused local indexes.
show_log() {
    { grep -v "^WARNING: Location '" "$1" || true; } | tail -n "${2:-+1}" | sed 's/^/    | /'
}

# A new venv at $2 made by interpreter $1 (an old one is removed).
fresh_venv() { rm -rf "$2" && "$1" -m venv "$2"; }

# pip install ARG... into venv $1, quietly.
pip_quiet() { "$1/bin/python" -m pip install -q --disable-pip-version-check "${@:2}"; }

# pip_quiet into venv $1 with its output in log $2, shown on stderr on failure
# (with -q pip writes only its errors and warnings, so the whole log).
pip_install() {
    pip_quiet "$1" "${@:3}" >"$2" 2>&1 || { show_log "$2" >&2; return 1; }
}

# The symbols ELF shared objects (*.so) or object files leave undefined, one
# name a line, without symbol versions. NM names another nm (a cross
# toolchain's).
undefined_symbols() {
    local dynamic=()
    [[ $1 == *.so ]] && dynamic=(-D)
    "${NM:-nm}" "${dynamic[@]}" --undefined-only "$@" | awk 'NF && !/:$/ {sub(/@.*/, "", $NF); print $NF}' | sort -u
}

# Whether $1 imports a symbol whose name starts with the extended regex $2.
# (grep reads to the end: with -q it could stop early, and pipefail would
# take the writer's broken pipe for a miss)
imports_symbol() { undefined_symbols "$1" | grep -E "^($2)" >/dev/null; }

# apt_ensure COMMAND PACKAGE [APT-OPTION...]: installs PACKAGE with apt-get
# (as root, else with sudo) unless COMMAND exists, its log under $repo/build
# (the sourcing script sets repo). An empty or stale package list makes the
# first try fail: update once then.
apt_ensure() {
    local command=$1 package=$2 log=${repo:?}/build/apt-$2.log root=()
    command -v "$command" >/dev/null && return 0
    command -v apt-get >/dev/null || fail "no $command and no apt-get to install $package"
    (( EUID == 0 )) || root=(sudo -n)
    local install=("${root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${@:3}" "$package")
    say "installing $package with apt"
    mkdir -p "$repo/build"
    { "${install[@]}" >"$log" 2>&1 || { "${root[@]}" apt-get update -q >>"$log" 2>&1 && "${install[@]}" >>"$log" 2>&1; }; } \
        || { tail -n 20 "$log" >&2; fail "apt could not install $package"; }
}
