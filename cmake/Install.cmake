# Installing on Linux (cmake --install) and the Debian package of the same install (cpack).
#
# Programs go to <prefix>/bin under Linux names: "tessel-gantry" (the bridge),
# "tessel-meter-helper" (the helper, which the installed plug-in starts) and "sprig-meter" (the
# plug-in as a standalone program). The plug-in bundles go where hosts look for them:
# <prefix>/lib/vst3 and <prefix>/lib/lv2, or ~/.vst3 and ~/.lv2 for the per-user install
# (--prefix ~/.local), a choice made at install time since the prefix can be given then. Desktop
# entries, icons and the document MIME types go to <prefix>/share.
#
# Install only copies what has been built (the deliverables), so an install never starts a
# build of the test tree: build first, e.g. scripts/install.sh.
include(GNUInstallDirs)

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(_packaging ${PROJECT_SOURCE_DIR}/packaging/linux)

install(PROGRAMS $<TARGET_FILE:TesselGantry> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tessel-gantry)
install(PROGRAMS $<TARGET_FILE:TesselMeterHelper> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tessel-meter-helper)
install(PROGRAMS $<TARGET_FILE:TesselMeter_Standalone> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME sprig-meter)

# The plug-in folders hosts search: lib/vst3 and lib/lv2 under a prefix (never the multiarch
# library folder: hosts do not look there), the user's own folders for a per-user install.
get_target_property(_vst3_bundle TesselMeter_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
install(CODE "
  set(_tessel_vst3_dir \"\${CMAKE_INSTALL_PREFIX}/lib/vst3\")
  set(_tessel_lv2_dir \"\${CMAKE_INSTALL_PREFIX}/lib/lv2\")
  if(DEFINED ENV{HOME} AND NOT \"\$ENV{HOME}\" STREQUAL \"\" AND
     \"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"\$ENV{HOME}/.local\")
    set(_tessel_vst3_dir \"\$ENV{HOME}/.vst3\")
    set(_tessel_lv2_dir \"\$ENV{HOME}/.lv2\")
  endif()
  file(INSTALL DESTINATION \"\${_tessel_vst3_dir}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
       FILES \"${_vst3_bundle}\")
  file(INSTALL DESTINATION \"\${_tessel_lv2_dir}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
       FILES \"$<TARGET_FILE_DIR:TesselMeter_LV2>\")
")

install(FILES ${_packaging}/tessel-gantry.desktop ${_packaging}/sprig-meter.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging}/tessel-gantry.svg ${_packaging}/sprig-meter.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_packaging}/tessel-gantry.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# Stripped for the package (cmake --install --strip, cpack): the programs and bundles are not
# installed as targets, so the install strips them itself.
get_filename_component(_vst3_name "${_vst3_bundle}" NAME)
get_target_property(_lv2_folder TesselMeter_LV2 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(_lv2_name "${_lv2_folder}" NAME)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE _tessel_objects
         \"\$ENV{DESTDIR}\${_tessel_vst3_dir}/${_vst3_name}/*.so\"
         \"\$ENV{DESTDIR}\${_tessel_lv2_dir}/${_lv2_name}/*.so\")
    foreach(_tessel_file tessel-gantry tessel-meter-helper sprig-meter)
      list(APPEND _tessel_objects \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${_tessel_file}\")
    endforeach()
    foreach(_tessel_file IN LISTS _tessel_objects)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                              --remove-section=.note \"\${_tessel_file}\")
    endforeach()
  endif()
")

# The package's documents: its copyright and (compressed, as Debian wants it) its changelog.
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/tessel-meter)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9n -c ${_packaging}/changelog OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_packaging}/changelog)
install(FILES ${_packaging}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${_doc})

# The programs' manual pages, compressed as Debian wants them.
foreach(_page tessel-gantry tessel-meter-helper sprig-meter)
  execute_process(COMMAND gzip -9n -c ${_packaging}/${_page}.1 OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${_page}.1.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_packaging}/${_page}.1)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${_page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# A direct install refreshes the desktop's MIME and application caches, so a file manager opens
# configurations in Tessel Gantry at once. A staged install (DESTDIR) leaves that to whoever
# installs the staged files; the Debian package gets it from the system's triggers.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(_tessel_update_mime update-mime-database)
    find_program(_tessel_update_desktop update-desktop-database)
    if(_tessel_update_mime)
      execute_process(COMMAND \${_tessel_update_mime} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
    endif()
    if(_tessel_update_desktop)
      execute_process(COMMAND \${_tessel_update_desktop} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
    endif()
  endif()
")

# The Debian package: the same install under /usr. Its dependencies are the shared libraries the
# programs and plug-ins link (read by dpkg-shlibdeps), the DNS-SD daemon they talk to and the X11
# libraries JUCE opens at run time (which dpkg-shlibdeps cannot see); JACK, opened the same way,
# and a font are recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessel-meter)
set(CPACK_PACKAGE_VERSION 3.0.5)
set(CPACK_PACKAGE_VENDOR "Corvane Audio")
set(CPACK_PACKAGE_CONTACT "Corvane Audio <support@corvane-audio.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "track metering for meter bridges on the network")
set(CPACK_PACKAGE_DESCRIPTION
    "A metering plug-in (VST3, LV2 and standalone) measures the audio of each\n\
track and streams its meters over the local network, found by DNS-SD. The\n\
bridge application Tessel Gantry shows the meters of every plug-in system on\n\
the network in one window. A helper program brings in the session's track\n\
names, order and colours.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "avahi-daemon, libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
