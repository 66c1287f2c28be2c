# The benchmark build of the program (bench/: tastrel_latency_probe) leaves timestamps along a key press's way
# (engine/LatencyProbe.h). Each library whose files mark that way declares, beside itself, a probe variant:
#
#   add_library(tastrel_engine STATIC ...)
#   tastrel_latency_probe_library(engine)   # in place of add_library(tastrel::engine ALIAS tastrel_engine)
#
# tastrel_engine_probe is the same library, every source and setting of it, compiled with TASTREL_LATENCY_PROBE.
# tastrel::engine then names whichever of the two the target being linked asks for: a target with the property
# TASTREL_LATENCY_PROBE gets the variant of every such library in its whole link closure, every other target the
# library itself, so no program ever holds both. A file that marks in a library without a variant does not
# compile (engine/LatencyProbe.h), and a variant that differs from its library fails the configure.
# Included from the top-level CMakeLists.txt.

define_property(TARGET PROPERTY TASTREL_LATENCY_PROBE BRIEF_DOCS "Links the latency-probe variants of the libraries"
                FULL_DOCS "Set on the benchmark build of the program; see cmake/LatencyProbe.cmake.")

# What a variant takes over from its library.
set(TASTREL_PROBE_COPIED_PROPERTIES
    SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS
    COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES COMPILE_FEATURES INTERFACE_COMPILE_FEATURES LINK_OPTIONS
    INTERFACE_LINK_OPTIONS AUTOMOC POSITION_INDEPENDENT_CODE)

function(tastrel_latency_probe_library name)
  set(library tastrel_${name})
  set(variant tastrel_${name}_probe)
  get_target_property(type ${library} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    message(FATAL_ERROR "${library}: only a static library can have a latency-probe variant")
  endif()
  # The library's own files may mark (engine/LatencyProbe.h); the marks compile to nothing here.
  target_compile_definitions(${library} PRIVATE TASTREL_LATENCY_PROBE_VARIANT)
  add_library(${library}_or_probe INTERFACE)
  target_link_libraries(${library}_or_probe
                        INTERFACE "$<IF:$<BOOL:$<TARGET_PROPERTY:TASTREL_LATENCY_PROBE>>,${variant},${library}>")
  add_library(tastrel::${name} ALIAS ${library}_or_probe)
  # The variant is made when this folder's CMakeLists.txt is done, so that it has all of the library.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tastrel_make_latency_probe_variant [[${library}]] [[${variant}]])")
  set_property(GLOBAL APPEND PROPERTY TASTREL_LATENCY_PROBE_LIBRARIES ${library})
endfunction()

function(tastrel_make_latency_probe_variant library variant)
  add_library(${variant} STATIC)
  foreach(property IN LISTS TASTREL_PROBE_COPIED_PROPERTIES)
    get_target_property(value ${library} ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_target_properties(${variant} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
  set_target_properties(${variant} PROPERTIES TASTREL_LATENCY_PROBE ON EXCLUDE_FROM_ALL ON)
  target_compile_definitions(${variant} PRIVATE TASTREL_LATENCY_PROBE)
endfunction()

# At the end of the configure: every variant still has all of its library (nothing added to the library from
# another folder after the variant was made).
function(tastrel_check_latency_probe_variants)
  get_property(libraries GLOBAL PROPERTY TASTREL_LATENCY_PROBE_LIBRARIES)
  foreach(library IN LISTS libraries)
    foreach(property SOURCES LINK_LIBRARIES COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
      get_property(plain TARGET ${library} PROPERTY ${property})
      get_property(probe TARGET ${library}_probe PROPERTY ${property})
      if(property STREQUAL "COMPILE_DEFINITIONS")
        list(REMOVE_ITEM probe TASTREL_LATENCY_PROBE)
      endif()
      if(NOT "${plain}" STREQUAL "${probe}")
        message(FATAL_ERROR "${library}_probe differs from ${library} in ${property}: add to ${library} only in its "
                            "own CMakeLists.txt (cmake/LatencyProbe.cmake)\n  ${library}: ${plain}\n  "
                            "${library}_probe: ${probe}")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tastrel_check_latency_probe_variants)
