# Cross-build for Windows x86-64 with mingw-w64 (the POSIX-threads variant, so
# that std::thread and std::mutex work) and run the results under Wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QOV_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QOV_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QOV_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${QOV_MINGW_TARGET}-windres)

# Libraries and headers come from the cross target only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QOV_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no libstdc++, libgcc or winpthread DLLs to ship
# or to find on Wine's path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest (and gtest discovery) start the .exe files through Wine, quietly and
# in a prefix of the build's own, never the user's.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine-prefix)
