# Extra targets of platform_foundation: install locations, the test bundles,
# helper programs for two-process tests and the fuzzers.
target_compile_definitions(platform_foundation PRIVATE
  ORVANE_INSTALL_PREFIX="${CMAKE_INSTALL_PREFIX}"
  ORVANE_INSTALL_LIBEXEC="${ORVANE_LIBEXEC_DIR}"
  ORVANE_INSTALL_DATA="${ORVANE_DATA_DIR}")

if(ORVANE_BUILD_TESTS)
  # Two copies of one test bundle (different CFBundleVersion) for the bundle tests:
  # test-bundles/<copy>/TestPlugIn.bundle/Contents/{Info.plist,Resources,Linux/TestPlugIn.so}.
  # The plug-in resolves platform symbols from the host program, which exports them.
  set(_bundles ${CMAKE_CURRENT_BINARY_DIR}/test-bundles)
  foreach(_copy IN ITEMS first:1.0 second:2.0)
    string(REPLACE ":" ";" _parts ${_copy})
    list(GET _parts 0 _dir)
    list(GET _parts 1 TEST_PLUGIN_VERSION)
    set(_contents ${_bundles}/${_dir}/TestPlugIn.bundle/Contents)
    set(_target platform_test_plugin_${_dir})
    add_library(${_target} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/bundle/TestPlugIn.cpp)
    target_include_directories(${_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_compile_definitions(${_target} PRIVATE TEST_PLUGIN_VERSION="${TEST_PLUGIN_VERSION}")
    target_compile_options(${_target} PRIVATE ${ORVANE_WARNINGS})
    set_target_properties(${_target} PROPERTIES PREFIX "" OUTPUT_NAME TestPlugIn SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${_contents}/Linux)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/tests/bundle/Info.plist.in ${_contents}/Info.plist @ONLY)
    file(MAKE_DIRECTORY ${_contents}/Resources/en.lproj ${_contents}/PlugIns)
    file(WRITE ${_contents}/Resources/en.lproj/Test.strings "\"Version\" = \"Version ${TEST_PLUGIN_VERSION}\";\n")
    file(WRITE ${_contents}/Resources/readme.txt "copy ${_dir}\n")
    add_dependencies(platform_Bundle_test ${_target})
  endforeach()
  # A bundle whose code is not a shared object, and a folder that is no bundle.
  file(WRITE ${_bundles}/broken/Broken.bundle/Contents/Info.plist
    "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.orvane.test.broken</string></dict></plist>\n")
  file(WRITE ${_bundles}/broken/Broken.bundle/Contents/Linux/Broken.so "not an ELF file\n")
  file(MAKE_DIRECTORY ${_bundles}/broken/NotABundle)
  set_target_properties(platform_Bundle_test PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(platform_Bundle_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/bundle)
  target_compile_definitions(platform_Bundle_test PRIVATE TEST_BUNDLES_DIR="${_bundles}")
endif()

orvane_fuzzer(NAME platform_plist_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/plist_fuzzer.cpp
  LIBS platform_foundation)

orvane_fuzzer(NAME platform_xml_plist_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/xml_plist_fuzzer.cpp
  LIBS platform_foundation)
