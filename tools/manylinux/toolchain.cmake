# Cross toolchain for the manylinux wheel (tools/build_wheel.sh): zig's clang
# against glibc 2.17, with its own libc++ linked in statically, so the library
# needs neither a newer glibc nor libstdc++.so.6. The wrappers beside this
# file run zig from OSTREL_ZIG_PYTHON's environment.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig-cc")
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig-c++")
set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/zig-ranlib" CACHE FILEPATH "")
# zig would link its own unwinder, but glibc ends a daemon thread at
# interpreter exit by unwinding it with libgcc_s.so.1, whose context that
# unwinder cannot read (a crash in the personality routine). With libgcc_s
# named first, every _Unwind_* call goes to the unwinder glibc uses.
if(NOT DEFINED ENV{OSTREL_LIBGCC_S})
  message(FATAL_ERROR "OSTREL_LIBGCC_S must name the build machine's libgcc_s.so.1")
endif()
# The flags reach the link command as they are: paths quoted, for a checkout
# whose path has a space.
set(_ostrel_link "\"$ENV{OSTREL_LIBGCC_S}\" \"-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map\"")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_ostrel_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_ostrel_link}")
