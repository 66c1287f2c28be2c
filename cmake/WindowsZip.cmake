# The downloads for Windows. The portable one: tastrel-<version>-windows-x64.zip holding the program (stripped: the static
# build's debug information stays in the build), the README and the licence, as text files with Windows
# line ends. `cmake --build build-windows --target windows_zip`; included from the top-level CMakeLists.txt.
find_program(TASTREL_ZIP zip REQUIRED)
set(TASTREL_ZIP_NAME tastrel-${PROJECT_VERSION}-windows-x64)
set(TASTREL_ZIP_FILE ${PROJECT_BINARY_DIR}/${TASTREL_ZIP_NAME}.zip)
set(tastrel_zip_dir ${PROJECT_BINARY_DIR}/windows-zip/${TASTREL_ZIP_NAME})
add_custom_command(
  OUTPUT ${TASTREL_ZIP_FILE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/windows-zip ${TASTREL_ZIP_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tastrel_zip_dir}
  COMMAND ${CMAKE_STRIP} -o ${tastrel_zip_dir}/tastrel.exe $<TARGET_FILE:tastrel>
  COMMAND sed "s/$/\\r/" ${PROJECT_SOURCE_DIR}/README.md > ${tastrel_zip_dir}/README.txt
  COMMAND sed "s/$/\\r/" ${PROJECT_SOURCE_DIR}/LICENSE > ${tastrel_zip_dir}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/windows-zip ${TASTREL_ZIP} -q -X -r ${TASTREL_ZIP_FILE}
          ${TASTREL_ZIP_NAME}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS tastrel ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${TASTREL_ZIP_FILE})

# The installer made with NSIS from the same files: tastrel-<version>-windows-x64-setup.exe (desktop/windows/).
find_program(TASTREL_MAKENSIS makensis REQUIRED)
set(tastrel_ico ${PROJECT_BINARY_DIR}/app/tastrel.ico)  # app/windows/Windows.cmake makes it
set(TASTREL_SETUP_FILE ${PROJECT_BINARY_DIR}/${TASTREL_ZIP_NAME}-setup.exe)
add_custom_command(
  OUTPUT ${TASTREL_SETUP_FILE}
  COMMAND ${TASTREL_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSOURCE=${tastrel_zip_dir}
          -DOUTFILE=${TASTREL_SETUP_FILE} -DICON=${tastrel_ico} ${PROJECT_SOURCE_DIR}/desktop/windows/tastrel.nsi
  DEPENDS ${TASTREL_ZIP_FILE} ${tastrel_ico} ${PROJECT_SOURCE_DIR}/desktop/windows/tastrel.nsi
  VERBATIM)
add_custom_target(windows_installer ALL DEPENDS ${TASTREL_SETUP_FILE})
