# Test plug-in bundles for the plug-in loader tests, laid out as real bundles in the
# build tree: testbundles/<folder>/<Name>.bundle/Contents/{Info.plist,Linux/<Name>.so}.

# Core's own bundle version, which the class loader compares plug-in versions with.
target_compile_definitions(core_foundation PRIVATE ORVANE_CORE_BUNDLE_VERSION="${PROJECT_VERSION}")

if(NOT ORVANE_BUILD_TESTS)
  return()
endif()

set(CORE_TEST_BUNDLES_DIR ${CMAKE_CURRENT_BINARY_DIR}/testbundles)
set(CORE_TEST_BUNDLE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/bundles)
set(CORE_TEST_BUNDLE_TARGETS)

# corework_test_bundle(NAME n FOLDER f INFO template [SOURCE file] [VERSION v])
function(corework_test_bundle)
  cmake_parse_arguments(B "" "NAME;FOLDER;INFO;SOURCE;VERSION" "" ${ARGN})
  set(contents ${CORE_TEST_BUNDLES_DIR}/${B_FOLDER}/${B_NAME}.bundle/Contents)
  set(BUNDLE_NAME ${B_NAME})
  if(B_VERSION)
    set(BUNDLE_VERSION ${B_VERSION})
  else()
    set(BUNDLE_VERSION ${PROJECT_VERSION})
  endif()
  configure_file(${CORE_TEST_BUNDLE_SOURCES}/${B_INFO} ${contents}/Info.plist @ONLY)
  if(B_SOURCE)
    string(REPLACE "/" "_" target corework_bundle_${B_FOLDER}_${B_NAME})
    add_library(${target} MODULE ${CORE_TEST_BUNDLE_SOURCES}/${B_SOURCE})
    # Plug-in code uses the host's platform layer; it must not link its own copy.
    target_include_directories(${target} PRIVATE
      $<TARGET_PROPERTY:platform_foundation,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE ${ORVANE_WARNINGS})
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${B_NAME}
      LIBRARY_OUTPUT_DIRECTORY ${contents}/Linux)
    set(CORE_TEST_BUNDLE_TARGETS ${CORE_TEST_BUNDLE_TARGETS} ${target} PARENT_SCOPE)
  endif()
endfunction()

# Regular folder: two USB bundles mapping the same interface (first by name wins), one
# that cannot load, and one serving a list of connection types.
corework_test_bundle(NAME 0Broken FOLDER regular INFO Broken.plist.in)
corework_test_bundle(NAME AFirst FOLDER regular INFO AFirst.plist.in SOURCE AFirst.cpp)
corework_test_bundle(NAME BSecond FOLDER regular INFO BSecond.plist.in SOURCE BSecond.cpp)
corework_test_bundle(NAME CMulti FOLDER regular INFO CMulti.plist.in SOURCE CMulti.cpp)
# Mock folder: one mock bundle for the scheme "testmock".
corework_test_bundle(NAME TestMock FOLDER mock INFO TestMock.plist.in SOURCE TestMock.cpp)
# Two copies of one bundle: another build's and Core's own.
corework_test_bundle(NAME Versioned FOLDER versions/other INFO Versioned.plist.in SOURCE Versioned.cpp
  VERSION 0.0.1)
corework_test_bundle(NAME Versioned FOLDER versions/same INFO Versioned.plist.in SOURCE Versioned.cpp)
corework_test_bundle(NAME OnlyOther FOLDER versions/only INFO OnlyOther.plist.in SOURCE OnlyOther.cpp
  VERSION 0.0.1)

if(TARGET core_ADMPlugInManager_test)
  set_target_properties(core_ADMPlugInManager_test PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(core_ADMPlugInManager_test PRIVATE
    CORE_TEST_BUNDLES_DIR="${CORE_TEST_BUNDLES_DIR}"
    CORE_TEST_BUNDLE_VERSION="${PROJECT_VERSION}")
  add_dependencies(core_ADMPlugInManager_test ${CORE_TEST_BUNDLE_TARGETS})
endif()
