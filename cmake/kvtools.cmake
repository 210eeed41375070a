# Every library carries the same identification exports (version, build id, explore).
# Paths are taken from this file's place, so the project also builds inside another one
# (add_subdirectory).
get_filename_component(KV_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(KV_IDENTIFICATION_SOURCE ${KV_SOURCE_DIR}/oslib/src/identification.cpp)

# kv_add_library(name SOURCES ... LINKS ...): a shared library build/lib/lib<name>.so
# with public headers in <name>/include and the identification exports. Its sources are
# compiled once, into the object library <name>_objects, which the tests link to reach
# what the shared library keeps hidden.
function(kv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}_objects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name}_objects PUBLIC kvbase ${ARG_LINKS})
  add_library(${name} SHARED ${KV_IDENTIFICATION_SOURCE})
  target_link_libraries(${name} PUBLIC ${name}_objects)
  # Programs link the versioned name (lib<name>.so.3); lib<name>.so is the base name the
  # version output loads at run time.
  set_target_properties(${name} PROPERTIES VERSION 3.4.0 SOVERSION 3)
endfunction()

# kv_add_tests(name SOURCES ... LINKS ...): one GoogleTest program registered with CTest.
function(kv_add_tests name)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} testsupport GTest::gtest GTest::gtest_main pthread)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# kv_add_fuzz_target(name SOURCES ... LINKS ...): a libFuzzer program (clang, -DKV_FUZZ=ON),
# built by the aggregate target fuzz_targets that `make fuzz` builds.
function(kv_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})
endfunction()
