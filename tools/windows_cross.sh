#!/usr/bin/env bash
# Compile-checks the module for 64-bit Windows: cross-compiles every source
# that CMakeLists.txt lists with Debian's MinGW-w64 toolchain against the
# 3.10 limited API and links ostrel.pyd against python3.dll, so the _WIN32
# branches compile and link and a POSIX-only call fails here, not on a user's
# machine. Nothing is run: there is no Windows interpreter on this host.
#
# How:
#   - the 3.10 include folder is copied and its pyconfig.h replaced by
#     tools/windows/pyconfig.h (Python.h includes "pyconfig.h" from its own
#     folder first, so the host's Linux settings would win otherwise);
#   - the import library for python3.dll is made from the interpreter symbols
#     the objects leave undefined (nm -u), so a new API call is covered
#     without editing a list; each must belong to the stable ABI of 3.10 or
#     older (abi3info's manifest), which also tells functions from data;
#   - no source may reach a POSIX header that MinGW has and MSVC lacks
#     (unistd.h, pthread.h, ...);
#   - the .pyd must import only python3.dll and the C runtime and system DLLs
#     below, and export PyInit_ostrel and nothing else.
#
# Installs g++-mingw-w64-x86-64-win32 with apt when the compiler is missing
# (about 410 MB). Work folder: build/windows-cross (made afresh).
# Environment (optional): OSTREL_PY310  a Python 3.10 whose headers to use.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$repo/build/windows-cross
target=x86_64-w64-mingw32
. "$repo/tools/lib.sh" windows-cross

# Toolchain. The win32 thread model is enough: the module starts no thread.
if ! command -v "$target-g++" >/dev/null || ! command -v "$target-dlltool" >/dev/null; then
    command -v apt-get >/dev/null || fail "no $target-g++ and no apt-get to install it"
    say "installing the MinGW-w64 toolchain with apt"
    export DEBIAN_FRONTEND=noninteractive
    apt_log=$repo/build/windows-cross-apt.log
    mkdir -p "$repo/build"
    # An empty or stale package list makes the first try fail: update once then.
    apt-get install -y -q --no-install-recommends g++-mingw-w64-x86-64-win32 >"$apt_log" 2>&1 \
        || { apt-get update -q >>"$apt_log" 2>&1 \
             && apt-get install -y -q --no-install-recommends g++-mingw-w64-x86-64-win32 >>"$apt_log" 2>&1; } \
        || { tail -n 20 "$apt_log" >&2; fail "apt could not install g++-mingw-w64-x86-64-win32"; }
fi
cxx=$target-g++
say "$("$cxx" --version | head -n 1)"

# The oldest supported interpreter's headers: the limited API of 3.10.
py310=${OSTREL_PY310:-$(newest_python 3.10 || command -v python3.10 || true)}
[[ -n $py310 ]] || fail "no Python 3.10 found (set OSTREL_PY310)"
include=$("$py310" -c 'import sys, sysconfig; assert sys.version_info[:2] == (3, 10); print(sysconfig.get_paths()["include"])') \
    || fail "$py310 is not a Python 3.10"
[[ -f $include/Python.h ]] || fail "no Python.h in $include (install the interpreter's development files)"

rm -rf "$work"
mkdir -p "$work/include" "$work/obj"
cp -R "$include/." "$work/include/"
cp "$repo/tools/windows/pyconfig.h" "$work/include/pyconfig.h"

# A venv with the stable ABI's manifest.
{ fresh_venv "$py310" "$work/venv" && pip_install "$work/venv" "$work/venv.log" abi3info; } || fail "installing abi3info"

# The sources as CMakeLists.txt lists them, so a new file is compiled too.
mapfile -t sources < <(sed -n '/^set(OSTREL_SOURCES/,/^)/{/^set(/d;/^)/d;s/^[[:space:]]*//;/^$/d;p}' "$repo/CMakeLists.txt")
(( ${#sources[@]} > 0 )) || fail "no sources found in CMakeLists.txt's OSTREL_SOURCES"

# The flags of CMakeLists.txt's GCC branch, with the stable ABI of 3.10.
flags=(-std=c++17 -O2 -DNDEBUG -DPy_LIMITED_API=0x030A0000 -fvisibility=hidden -fvisibility-inlines-hidden
       -Wall -Wextra -Wpedantic -I"$repo/org" -isystem "$work/include")
compile() {
    local src=$1 obj=$work/obj/${1//\//_}.o
    "$cxx" "${flags[@]}" -MD -MF "$obj.d" -c "$repo/$src" -o "$obj" 2>"$obj.log" || { cat "$obj.log" >&2; return 1; }
    cat "$obj.log" >&2
}
failed=0
for src in "${sources[@]}"; do
    compile "$src" || failed=$((failed + 1))
done
(( failed == 0 )) || fail "$failed of ${#sources[@]} sources did not compile for Windows"
warnings=$(cat "$work"/obj/*.log | grep -c 'warning:' || true)
say "compiled ${#sources[@]} sources, $warnings compiler warning(s) shown above"

# MinGW ships some POSIX headers that MSVC lacks; a source that reaches one
# would compile here and fail with Visual Studio.
posix='/(unistd|dirent|dlfcn|pthread|strings|libgen|getopt|poll|termios|sched|semaphore|sys/(time|mman|wait|socket|resource|select|utsname))\.h$'
reached=$(for d in "$work"/obj/*.d; do
              tr -s ' \\' '\n\n' <"$d" | { grep -v "^$repo/" || true; } | { grep -E "$posix" || true; } | sed "s|^|$(basename "$d" .o.d): |"
          done | sort -u)
if [[ -n $reached ]]; then
    echo "$reached" | sed 's/^/    /' >&2
    fail "POSIX-only headers reached (source: header)"
fi

# python3.def from the objects' undefined interpreter symbols. Imports are
# referenced as __imp_NAME (the headers declare them dllimport).
NM=$target-nm undefined_symbols "$work"/obj/*.o | sed 's/^__imp_//' | grep -E '^_?Py' | sort -u >"$work/symbols.txt"
"$work/venv/bin/python" - "$work/symbols.txt" "$work/python3.def" <<'PY' || fail "the objects call outside the 3.10 stable ABI"
import sys
import abi3info

names = open(sys.argv[1]).read().split()
functions = {s.name: f for s, f in abi3info.FUNCTIONS.items()}
datas = {s.name: d for s, d in abi3info.DATAS.items()}
lines, bad = [], []
for name in names:
    entry = functions.get(name) or datas.get(name)
    if entry is None:
        bad.append(f"{name}: not in the stable ABI")
    elif (entry.added.major, entry.added.minor) > (3, 10):
        bad.append(f"{name}: stable ABI only from {entry.added.major}.{entry.added.minor}")
    else:
        lines.append(name + (" DATA" if name in datas else ""))
if bad:
    sys.exit("interpreter symbols python3.dll does not export for 3.10:\n  " + "\n  ".join(bad))
with open(sys.argv[2], "w") as out:
    out.write("LIBRARY python3.dll\nEXPORTS\n" + "".join(f"    {line}\n" for line in lines))
print(f"windows-cross: {len(lines)} interpreter symbols "
      f"({sum(line.endswith(' DATA') for line in lines)} data), all in the 3.10 stable ABI")
PY
"$target-dlltool" -d "$work/python3.def" -l "$work/libpython3.a" -D python3.dll

# Link. libgcc and libstdc++ static, so the .pyd needs no MinGW runtime DLL.
"$cxx" -shared -o "$work/ostrel.pyd" "$work"/obj/*.o -L"$work" -lpython3 -static-libgcc -static-libstdc++ \
    || fail "linking ostrel.pyd"
say "linked $(du -k "$work/ostrel.pyd" | cut -f1) KiB ostrel.pyd"

# What Windows will load: the DLLs it imports and what it exports.
"$target-objdump" -p "$work/ostrel.pyd" >"$work/objdump.txt"
mapfile -t dlls < <(sed -n 's/^[[:space:]]*DLL Name: //p' "$work/objdump.txt")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/objdump.txt" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
say "imports: ${dlls[*]}"
say "exports: $(echo $exports)"
bad=0
for dll in "${dlls[@]}"; do
    case ${dll,,} in
        python3.dll|kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll|vcruntime140.dll|vcruntime140_1.dll) ;;
        *) say "unexpected import: $dll"; bad=1 ;;
    esac
done
[[ " ${dlls[*],,} " == *" python3.dll "* ]] || { say "python3.dll is not imported"; bad=1; }
[[ $exports == PyInit_ostrel ]] || { say "exports must be PyInit_ostrel alone"; bad=1; }
(( bad == 0 )) || fail "ostrel.pyd does not load as a stable-ABI module"
say "OK: $work/ostrel.pyd (compile-checked only, not run)"
