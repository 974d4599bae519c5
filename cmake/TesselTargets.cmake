# Each subsystem folder is one static library built from the .cpp files in the folder
# (and the sub-folders it names), with its tests beside it in tests/ and its benchmarks
# in benchmarks/. The file name of a test source picks its binary and CTest label:
#   *NetTest.cpp     -> label net    (opens sockets or needs DNS-SD)
#   *GuiTest.cpp     -> label gui    (needs a display)
#   *ThreadTest.cpp  -> label thread (run under ThreadSanitizer)
#   *SystemTest.cpp  -> label system (the built programs together: plug-in bundle, helper,
#                       PTSL stand-in; run in the plain build, where those are built)
#   *Test.cpp        -> label unit
# Other .cpp files in tests/ are support code compiled into every test binary of the folder.

set(TESSEL_TEST_KINDS "unit;net;gui;thread;system" CACHE STRING "Test kinds to build")

function(tessel_collect_sources out_var dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(${out_var} ${_srcs} PARENT_SCOPE)
endfunction()

# tessel_add_library(<name> [SUBDIRS dir...] [LINK lib...] [TEST_LINK lib...])
# TEST_LINK: further libraries of the folder's test binaries (e.g. tessel_test_peers).
function(tessel_add_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;LINK;TEST_LINK" ${ARGN})
  tessel_collect_sources(_srcs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_sub IN LISTS ARG_SUBDIRS)
    tessel_collect_sources(_sub_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_sub})
    list(APPEND _srcs ${_sub_srcs})
  endforeach()
  set_property(GLOBAL PROPERTY TESSEL_SOURCES_${name} "${_srcs}")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE tessel_warnings)
    tessel_use_precompiled_headers(${name} library)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
  tessel_add_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests ${ARG_TEST_LINK})
  tessel_add_benchmarks(${name} ${CMAKE_CURRENT_SOURCE_DIR}/benchmarks)
endfunction()

# tessel_add_tests(<lib> <dir> [extra libraries to link])
function(tessel_add_tests lib dir)
  if(NOT TESSEL_BUILD_TESTS OR NOT EXISTS ${dir})
    return()
  endif()
  file(GLOB _all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(_unit)
  set(_net)
  set(_gui)
  set(_thread)
  set(_system)
  set(_support)
  foreach(_f IN LISTS _all)
    if(_f MATCHES "NetTest\\.cpp$")
      list(APPEND _net ${_f})
    elseif(_f MATCHES "GuiTest\\.cpp$")
      list(APPEND _gui ${_f})
    elseif(_f MATCHES "ThreadTest\\.cpp$")
      list(APPEND _thread ${_f})
    elseif(_f MATCHES "SystemTest\\.cpp$")
      list(APPEND _system ${_f})
    elseif(_f MATCHES "Test\\.cpp$")
      list(APPEND _unit ${_f})
    else()
      list(APPEND _support ${_f})
    endif()
  endforeach()
  foreach(_kind IN ITEMS unit net gui thread system)
    if(NOT _${_kind} OR NOT _kind IN_LIST TESSEL_TEST_KINDS)
      continue()
    endif()
    set(_target ${lib}_${_kind}_tests)
    add_executable(${_target} ${_${_kind}} ${_support})
    target_link_libraries(${_target} PRIVATE ${lib} tessel_test_main ${ARGN} tessel_warnings)
    tessel_use_precompiled_headers(${_target} test)
    # Tests that show windows, type or click run on an X server of their own.
    if(_kind STREQUAL "gui" OR _kind STREQUAL "system")
      target_link_libraries(${_target} PRIVATE tessel_test_own_display)
    endif()
    # Network and system tests share one avahi-daemon, service names and fixed ports (the
    # PTSL port), and window tests share one X display where another test's window would
    # expose (and repaint) theirs: those kinds hold one lock, so they run one at a time. Unit
    # and thread tests run beside them, except the suites of a source that needs the private
    # test network (it asks insideTestNetwork()): those start servers, helpers, advertisements
    # or browses on the shared daemon, and hold the lock whatever their kind.
    set(_lock RESOURCE_LOCK tessel_network_and_display)
    if(_kind STREQUAL "net" OR _kind STREQUAL "gui" OR _kind STREQUAL "system")
      gtest_discover_tests(${_target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${_kind} TIMEOUT 300 ${_lock})
      continue()
    endif()
    tessel_network_suites(_suites ${_${_kind}})
    if(NOT _suites)
      gtest_discover_tests(${_target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${_kind} TIMEOUT 300)
      continue()
    endif()
    set(_filter)
    foreach(_suite IN LISTS _suites)
      # Plain and parameterised (Prefix/Suite) suites.
      list(APPEND _filter "${_suite}.*" "*/${_suite}.*")
    endforeach()
    list(JOIN _filter ":" _filter)
    gtest_discover_tests(${_target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${_filter}"
      PROPERTIES LABELS ${_kind} TIMEOUT 300 ${_lock})
    gtest_discover_tests(${_target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${_filter}"
      PROPERTIES LABELS ${_kind} TIMEOUT 300)
  endforeach()
endfunction()

# tessel_network_suites(<out> <source>...): the test suites defined in those of the sources
# that need the private test network.
function(tessel_network_suites out_var)
  set(_suites)
  foreach(_source IN LISTS ARGN)
    file(READ ${_source} _text)
    if(NOT _text MATCHES "insideTestNetwork\\(")
      continue()
    endif()
    # A suite added to the file is found at the next build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_source})
    string(REGEX MATCHALL "TEST(_F|_P)?\\([ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*" _defs "${_text}")
    foreach(_def IN LISTS _defs)
      string(REGEX REPLACE "^TEST(_F|_P)?\\([ \t\r\n]*" "" _suite "${_def}")
      list(APPEND _suites ${_suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _suites)
  set(${out_var} ${_suites} PARENT_SCOPE)
endfunction()

function(tessel_add_benchmarks lib dir)
  if(NOT TESSEL_BUILD_BENCHMARKS OR NOT EXISTS ${dir})
    return()
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${lib}_benchmarks ${_srcs})
  target_link_libraries(${lib}_benchmarks PRIVATE ${lib} benchmark::benchmark tessel_benchmark_main
    tessel_warnings)
endfunction()
