# The Windows program's own parts, included from app/CMakeLists.txt: the session's end, F10 into the menu bar,
# the icon and the version resource (windres).
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SessionEnd.cpp ${CMAKE_CURRENT_LIST_DIR}/SessionEnd.h
                                 ${CMAKE_CURRENT_LIST_DIR}/MenuKey.cpp ${CMAKE_CURRENT_LIST_DIR}/MenuKey.h)
enable_language(RC)
find_program(TASTREL_MAGICK NAMES convert REQUIRED)  # ImageMagick makes the .ico from the PNG icons
set(TASTREL_ICO ${CMAKE_CURRENT_BINARY_DIR}/tastrel.ico)
set(tastrel_ico_sources)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND tastrel_ico_sources ${PROJECT_SOURCE_DIR}/desktop/icons/hicolor/${size}x${size}/org.tastrel.Tastrel.png)
endforeach()
add_custom_command(OUTPUT ${TASTREL_ICO} COMMAND ${TASTREL_MAGICK} ${tastrel_ico_sources} ${TASTREL_ICO}
                   DEPENDS ${tastrel_ico_sources} VERBATIM)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tastrel.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tastrel.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/tastrel.rc PROPERTIES OBJECT_DEPENDS ${TASTREL_ICO})
target_sources(tastrel PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tastrel.rc)
