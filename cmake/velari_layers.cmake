# One static library per layer: velari_layer(<name> DEPS <lower layers> LIBS <third-party targets>
# [EXCLUDE <regex>]) compiles every .cpp below src/<name>/ (less those matching EXCLUDE) and links
# only the lower layers it names.

set(VELARI_LAYER_ORDER runtime nd storage service format views log index dataset loader query api legacy python)

function(velari_layer name)
  cmake_parse_arguments(L "" "EXCLUDE" "DEPS;LIBS" ${ARGN})
  list(FIND VELARI_LAYER_ORDER ${name} _rank)
  if(_rank LESS 0)
    message(FATAL_ERROR "unknown layer ${name}")
  endif()
  foreach(_dep IN LISTS L_DEPS)
    list(FIND VELARI_LAYER_ORDER ${_dep} _dep_rank)
    if(_dep_rank LESS 0 OR NOT _dep_rank LESS _rank)
      message(FATAL_ERROR "layer ${name} may not depend on ${_dep}")
    endif()
  endforeach()
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(L_EXCLUDE)
    list(FILTER _sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  add_library(velari_${name} STATIC ${_sources})
  target_include_directories(velari_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  set(_dep_targets "")
  foreach(_dep IN LISTS L_DEPS)
    # A lower layer whose first code has not arrived yet has no library to link.
    if(TARGET velari_${_dep})
      list(APPEND _dep_targets velari_${_dep})
    endif()
  endforeach()
  target_link_libraries(velari_${name} PUBLIC ${_dep_targets} ${L_LIBS} fmt::fmt Threads::Threads)
endfunction()

# One GoogleTest binary per test folder: velari_test_folder(<folder> LINK <targets>).
function(velari_test_folder)
  cmake_parse_arguments(T "" "" "LINK" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT _tests)
    return()
  endif()
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}/tests/cpp" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" _name "${_rel}")
  set(_target ${_name}_tests)
  add_executable(${_target} ${_tests})
  target_link_libraries(${_target} PRIVATE ${T_LINK} velari_test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${_target}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    PROPERTIES LABELS "${_name}"
    DISCOVERY_TIMEOUT 60)
endfunction()
