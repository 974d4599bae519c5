# Precompiled headers. Reading JUCE's module headers (and asio's) is half the time of compiling
# most of our files, and more under the sanitizers; each build tree reads them once per
# kind of target instead:
#   library: every static library of ours (position-independent code);
#   test:    every test binary (position-independent executables, which cannot use the
#            library's header), with GoogleTest and GoogleMock on top.
# Each kind's header is compiled once, in a target of its own, and every target of the kind
# reuses it, so all of them must share the compile options (the sanitizer's, the optimisation)
# and the definitions the host is compiled with (JUCE's and asio's). Only system headers go
# in, so another clone of the repository finds the compiled header in ccache (see
# Compiler.cmake). The plug-in, which compiles JUCE with its own settings, has its own.
option(TESSEL_PRECOMPILED_HEADERS "Precompile JUCE's module headers for our libraries and tests" ON)

set(TESSEL_PCH_HEADERS
    <juce_gui_basics/juce_gui_basics.h> <juce_audio_processors/juce_audio_processors.h>
    <juce_audio_devices/juce_audio_devices.h> <asio.hpp>)
set(TESSEL_PCH_TEST_HEADERS ${TESSEL_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# The target that compiles a kind's header: it links what every target of the kind links.
function(_tessel_pch_host kind out_var)
  set(_host tessel_pch_${kind})
  if(NOT TARGET ${_host})
    set(_source ${CMAKE_BINARY_DIR}/tessel_pch/${kind}.cpp)
    if(kind STREQUAL "test")
      file(CONFIGURE OUTPUT ${_source} CONTENT "// Compiles the test binaries' precompiled header.\nint main() { return 0; }\n")
      add_executable(${_host} EXCLUDE_FROM_ALL ${_source})
      target_precompile_headers(${_host} PRIVATE ${TESSEL_PCH_TEST_HEADERS})
      target_link_libraries(${_host} PRIVATE GTest::gtest GTest::gmock)
    else()
      file(CONFIGURE OUTPUT ${_source} CONTENT "// Compiles the libraries' precompiled header.\n")
      add_library(${_host} STATIC EXCLUDE_FROM_ALL ${_source})
      target_precompile_headers(${_host} PRIVATE ${TESSEL_PCH_HEADERS})
    endif()
    # GCC takes a compiled header only where every definition it was compiled with is given
    # again: the host has the fewest, those of JUCE and asio, which every target of ours has.
    target_link_libraries(${_host} PRIVATE juce_shared tessel_asio tessel_warnings)
  endif()
  set(${out_var} ${_host} PARENT_SCOPE)
endfunction()

# tessel_use_precompiled_headers(<target> library|test)
function(tessel_use_precompiled_headers target kind)
  if(NOT TESSEL_PRECOMPILED_HEADERS)
    return()
  endif()
  _tessel_pch_host(${kind} _host)
  target_precompile_headers(${target} REUSE_FROM ${_host})
endfunction()
