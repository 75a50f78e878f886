# The tests of an event plug-in: each tests/<Name>_test.cpp against the plug-in's testing
# library (its code under its own prefix), with the plug-ins of the build and the kit's
# test plug-ins at hand.
include_guard(GLOBAL)
function(event_plugin_tests)
  cmake_parse_arguments(A "" "PREFIX;LIB" "" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    orvane_test_labels(${_src} _labels unit)
    set(_test ${A_PREFIX}${_name})
    orvane_test(NAME ${_test} SOURCES ${_src} LIBS ${A_LIB} platform_gui_testing LABELS ${_labels})
    target_compile_definitions(${_test} PRIVATE
      EVENT_PLUGINS_DIR="${PROJECT_BINARY_DIR}/${ORVANE_EVENT_PLUGINS_DIR}"
      KIT_TEST_PLUGINS="${PROJECT_BINARY_DIR}/event-plugins/kit/test-plugins"
      EVENT_STORE_RESOURCES="${EVENT_STORE_RESOURCES}")
    target_include_directories(${_test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/event-plugins/testing)
    add_dependencies(${_test} OrvaneSuppliesStatusEventPlugin_EventHandler OrvaneOutOfPaperEventPlugin_EventHandler
      QzKitTestA_EventHandler QzKitTestB_EventHandler event_store_resources)
  endforeach()
endfunction()
