# Shared build settings and helpers for every component.
include(GNUInstallDirs)

option(ORVANE_WERROR "Treat warnings as errors" OFF)
option(ORVANE_BUILD_TESTS "Build the tests" ON)
option(ORVANE_BUILD_BENCH "Build the benchmarks" ON)
option(ORVANE_FUZZ "Build libFuzzer targets (clang only)" OFF)
set(ORVANE_SANITIZE "" CACHE STRING "Sanitizers: address;undefined or thread")

set(ORVANE_WARNINGS -Wall -Wextra -Wpedantic)
if(ORVANE_WERROR)
  list(APPEND ORVANE_WARNINGS -Werror)
endif()

if(ORVANE_FUZZ)
  # Coverage for every library linked into a fuzzer; a sanitizer report ends the run as a
  # crash, so the fuzzer fails instead of printing it and going on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ORVANE_SANITIZE)
  string(REPLACE ";" "," _san "${ORVANE_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # GCC's flow analysis under the sanitizers' instrumentation reports uninitialised reads
  # inside std::variant that the plain build does not; the sanitizers themselves check reads.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=${_san})
endif()

# Installed layout (see docs and README): internal programs and bundles live
# under lib/orvane, data under share/orvane.
set(ORVANE_LIBEXEC_DIR ${CMAKE_INSTALL_LIBDIR}/orvane CACHE STRING "")
set(ORVANE_DATA_DIR ${CMAKE_INSTALL_DATADIR}/orvane CACHE STRING "")

# Shared libraries of the suite live beside its internal programs; installed programs and
# bundles find them relative to themselves, so an installation works wherever it was put
# (DESTDIR, another --prefix) and wherever CUPS or the user starts it from. Each installed
# target gets the path from its own folder (orvane_install); this is the fallback.
set(CMAKE_INSTALL_RPATH "\$ORIGIN;\$ORIGIN/../${ORVANE_LIBEXEC_DIR}")

# orvane_install_rpath(target destination): the run path from DESTINATION (relative to the
# prefix, at any depth: bundles, application folders) back to the suite's library folder.
function(orvane_install_rpath target destination)
  if(IS_ABSOLUTE "${destination}")
    message(FATAL_ERROR "${target}: install destinations are relative to the prefix (${destination})")
  endif()
  file(RELATIVE_PATH _rel "/p/${destination}" "/p/${ORVANE_LIBEXEC_DIR}")
  string(REGEX REPLACE "/$" "" _rel "${_rel}")
  if(_rel STREQUAL "")
    set(_rpath "\$ORIGIN")
  else()
    set(_rpath "\$ORIGIN/${_rel}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_rpath}")
endfunction()

# orvane_install(TARGETS t... DESTINATION dir [PERMISSIONS p...])
# Installs programs, shared libraries and modules into DESTINATION with the run path that
# leads from there to the suite's libraries.
function(orvane_install)
  cmake_parse_arguments(A "" "DESTINATION" "TARGETS;PERMISSIONS" ${ARGN})
  foreach(_t IN LISTS A_TARGETS)
    orvane_install_rpath(${_t} "${A_DESTINATION}")
  endforeach()
  set(_permissions "")
  if(A_PERMISSIONS)
    set(_permissions PERMISSIONS ${A_PERMISSIONS})
  endif()
  install(TARGETS ${A_TARGETS}
    RUNTIME DESTINATION "${A_DESTINATION}" ${_permissions}
    LIBRARY DESTINATION "${A_DESTINATION}" ${_permissions})
endfunction()

if(ORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# orvane_library(NAME name [SHARED [HIDDEN]] SOURCES ... PUBLIC_LIBS ... PRIVATE_LIBS ...)
# A library (static unless SHARED) whose public headers sit in include/. Libraries
# whose singletons plug-in bundles must share (class registry, notification centre,
# log, Core's trackers and engines) are SHARED so the host and its bundles see one copy.
# HIDDEN exports only what the library's public headers mark (DM_EXPORT_BEGIN/END).
function(orvane_library)
  cmake_parse_arguments(A "SHARED;HIDDEN" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(A_SHARED)
    add_library(${A_NAME} SHARED ${A_SOURCES})
    orvane_install(TARGETS ${A_NAME} DESTINATION ${ORVANE_LIBEXEC_DIR})
  else()
    add_library(${A_NAME} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${A_NAME} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${A_NAME} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(A_SHARED AND A_HIDDEN)
    set_target_properties(${A_NAME} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  endif()
endfunction()

# orvane_test(NAME name SOURCES ... LIBS ... [LABELS unit|cupsd|e2e...] [ENV k=v...])
# A GoogleTest executable registered with ctest under the given labels.
function(orvane_test)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${A_NAME} PRIVATE
    ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  # Test discovery flattens list-valued properties, so a test carries one label
  # (the first given) and at most one environment entry per test program.
  list(GET A_LABELS 0 _labels)
  set(_env "")
  if(A_ENV)
    list(GET A_ENV 0 _env)
  endif()
  gtest_discover_tests(${A_NAME} TEST_PREFIX "${A_NAME}."
    PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${_env}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# orvane_fuzzer(NAME name SOURCES ... LIBS ...)
# A libFuzzer target; built only with ORVANE_FUZZ under clang. scripts/test runs it over
# tests/data/fuzz/<name>/ with the options in tests/data/fuzz/<name>.options, if any.
function(orvane_fuzzer)
  if(NOT ORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORVANE_FUZZERS ${A_NAME})
endfunction()

# orvane_glob_tests(PREFIX p LIBS ...)
# Builds every tests/<Name>_test.cpp of the calling folder as its own test program
# named <p><Name>_test. A line "// labels: concurrency" in the source sets its ctest
# label (default unit); "concurrency" suites also run under ThreadSanitizer, "e2e"
# and "cupsd" suites are left out of the sanitizer runs.
# The labels a test source names on a "// labels: a b" line (default: the given ones).
function(orvane_test_labels src out)
  file(STRINGS ${src} _label_line REGEX "^// labels:" LIMIT_COUNT 1)
  set(_labels ${ARGN})
  if(_label_line)
    string(REGEX REPLACE "^// labels:[ ]*" "" _labels "${_label_line}")
    string(REPLACE " " ";" _labels "${_labels}")
  endif()
  set(${out} ${_labels} PARENT_SCOPE)
endfunction()

function(orvane_glob_tests)
  cmake_parse_arguments(A "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    orvane_test_labels(${_src} _labels unit)
    orvane_test(NAME ${A_PREFIX}${_name} SOURCES ${_src} LIBS ${A_LIBS} LABELS ${_labels})
  endforeach()
endfunction()
