# JUCE's modules are compiled once, into juce_shared, which every library, test and
# application links. The plug-in cannot share it (juce_add_plugin compiles the modules
# with its own JucePlugin_* settings) and compiles its own copy.
set(TESSEL_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0 JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

add_library(juce_shared STATIC)
target_link_libraries(juce_shared
  PRIVATE juce::juce_gui_extra juce::juce_audio_utils juce::juce_audio_processors
  PUBLIC juce::juce_recommended_config_flags)
target_compile_definitions(juce_shared
  PUBLIC ${TESSEL_JUCE_DEFINITIONS} JUCE_PLUGINHOST_VST3=1 JUCE_MODAL_LOOPS_PERMITTED=1
         JUCE_STANDALONE_APPLICATION=1
  INTERFACE $<TARGET_PROPERTY:juce_shared,COMPILE_DEFINITIONS>)
target_include_directories(juce_shared SYSTEM INTERFACE $<TARGET_PROPERTY:juce_shared,INCLUDE_DIRECTORIES>)
set_target_properties(juce_shared PROPERTIES VISIBILITY_INLINES_HIDDEN ON
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
target_link_libraries(juce_shared INTERFACE PkgConfig::JUCE_SYS PkgConfig::JUCE_CODECS
  juce::pkgconfig_JUCE_IMG_LINUX_DEPS ${CMAKE_DL_LIBS} Threads::Threads rt)
# JACK is the audio-device type the bridge meters on Linux (JUCE loads libjack at run time;
# its headers come from libjack-jackd2-dev). Exported to consumers like the other settings.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_compile_definitions(juce_shared PRIVATE JUCE_JACK=1 JUCE_JACK_CLIENT_NAME="TesselGantry")
endif()
# GCC 12 warns in JUCE's own headers; those warnings are not ours.
target_compile_options(juce_shared PRIVATE -w)

# Where JUCE's module headers live: included as system headers by our own targets.
get_target_property(_juce_core_includes juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
set(TESSEL_JUCE_MODULE_DIR "${_juce_core_includes}")
