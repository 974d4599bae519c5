find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(JUCE CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(tinyxml2 CONFIG REQUIRED)
# DNS-SD: macOS has the dns_sd interface in its system library; on Linux the layer in
# foundation/dnssd speaks to Avahi through Avahi's own client library.
add_library(tessel_dnssd INTERFACE)
if(NOT APPLE)
  pkg_check_modules(AVAHI_CLIENT REQUIRED IMPORTED_TARGET avahi-client)
  target_link_libraries(tessel_dnssd INTERFACE PkgConfig::AVAHI_CLIENT)
endif()
pkg_check_modules(JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(JUCE_SYS REQUIRED IMPORTED_TARGET alsa freetype2 libpng libjpeg zlib)

# asio is header-only and ships neither a CMake config nor a pkg-config file.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tessel_asio INTERFACE)
target_include_directories(tessel_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# _REENTRANT as -pthread and the avahi flags give it: every user of asio (each library and
# test of ours) then defines it alike, as a precompiled header needs (Precompiled.cmake).
target_compile_definitions(tessel_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED _REENTRANT)
target_link_libraries(tessel_asio INTERFACE Threads::Threads)

if(TESSEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TESSEL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
