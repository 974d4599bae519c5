# ccache: the cache is shared by fresh clones on the same machine, so paths are taken
# relative to the clone root, and JUCE's __DATE__/__TIME__ must not defeat it. The
# precompiled headers (Precompiled.cmake) are cached too: that needs pch_defines, and the
# include_file_* sloppiness lets a file use the header compiled a moment before it (Ninja
# finishes the header before it starts any file that reads it).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

if(TESSEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TESSEL_SANITIZE STREQUAL "thread")
  # asio uses std::atomic_thread_fence, which GCC flags under TSan; it is not a race of ours.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT TESSEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TESSEL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Thread assertions (foundation/ThreadChecks.h) are checked where the tests run: the sanitizer
# trees and debug builds.
if(NOT TESSEL_SANITIZE STREQUAL "")
  add_compile_definitions(TESSEL_THREAD_CHECKS=1)
else()
  add_compile_definitions($<$<CONFIG:Debug>:TESSEL_THREAD_CHECKS=1>)
endif()

# Warnings are errors on our own code only; third-party headers are included as system headers.
add_library(tessel_warnings INTERFACE)
target_compile_options(tessel_warnings INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers)
# GCC 12 reports false maybe-uninitialized warnings inside libstdc++ when instrumented.
if(NOT TESSEL_SANITIZE STREQUAL "")
  target_compile_options(tessel_warnings INTERFACE -Wno-error=maybe-uninitialized)
endif()
