# What `cmake --install` puts in place on Linux and other Unix desktops (GNUInstallDirs), and the Debian package
# that CPack builds from it (`cpack -G DEB`, or scripts/package). Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)

# The program's reverse-DNS name on the desktop; app/DesktopIdentity.h gives the window the same.
set(TASTREL_APPLICATION_ID org.tastrel.Tastrel)
set(tastrel_desktop_dir ${PROJECT_SOURCE_DIR}/desktop)

install(TARGETS tastrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)

if(UNIX AND NOT APPLE)
  install(FILES ${tastrel_desktop_dir}/${TASTREL_APPLICATION_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${tastrel_desktop_dir}/${TASTREL_APPLICATION_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES ${tastrel_desktop_dir}/icons/${TASTREL_APPLICATION_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${tastrel_desktop_dir}/icons/hicolor/${size}x${size}/${TASTREL_APPLICATION_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()

  # The manual page and the changelog, compressed as Debian's policy has them (gzip -n: no name or time
  # inside, so the same sources give the same package).
  find_program(TASTREL_GZIP gzip REQUIRED)
  configure_file(${tastrel_desktop_dir}/tastrel.1.in ${CMAKE_CURRENT_BINARY_DIR}/desktop/tastrel.1 @ONLY)
  configure_file(${tastrel_desktop_dir}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/desktop/changelog @ONLY)
  set(tastrel_compressed)
  foreach(tastrel_file tastrel.1 changelog)
    set(tastrel_plain ${CMAKE_CURRENT_BINARY_DIR}/desktop/${tastrel_file})
    add_custom_command(OUTPUT ${tastrel_plain}.gz COMMAND ${TASTREL_GZIP} -9nf -k ${tastrel_plain} DEPENDS ${tastrel_plain} VERBATIM)
    list(APPEND tastrel_compressed ${tastrel_plain}.gz)
  endforeach()
  add_custom_target(tastrel_desktop_files ALL DEPENDS ${tastrel_compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/desktop/tastrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian's documentation folder is named after the package.
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/desktop/changelog.gz ${tastrel_desktop_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tastrel)
endif()

set(CPACK_PACKAGE_NAME tastrel)
set(CPACK_PACKAGE_VENDOR "The Tastrel developers")
set(CPACK_PACKAGE_CONTACT "The Tastrel developers <developers@tastrel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "computer keyboard as a MIDI keyboard")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tastrel)
set(CPACK_STRIP_FILES ON)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tastrel.org/)
# The libraries the binary links come from dpkg-shlibdeps; what it loads at run time is named here: Qt's
# X11 platform plugin and a General MIDI SoundFont for the built-in synthesizer (every package that provides
# sf2-soundfont-gm also provides /usr/share/sounds/sf2/default-GM.sf2).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, timgm6mb-soundfont | sf2-soundfont-gm")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-dejavu-extra, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
# CPack puts the summary first and indents the lines as a Debian description.
set(CPACK_PACKAGE_DESCRIPTION
    "Tastrel turns the computer keyboard into a MIDI keyboard. Letter, digit and
punctuation keys play notes by their place on the keyboard, so every layout
plays the same keys; one key can also sound a chord or an interval. The space
bar is a sustain pedal, function keys shift the octave and transpose, sliders
send modulation, program changes and pitch bend, and a 16-step arpeggiator
plays a grid of notes and velocities.

It plays through JACK, the ALSA sequencer or its built-in FluidSynth
synthesizer with a General MIDI SoundFont.")
include(CPack)
