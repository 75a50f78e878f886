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

# The plug-in's suites on private buses (platform/ipc's bus test main), with the simulator.
function(event_plugin_bus_tests)
  cmake_parse_arguments(A "" "PREFIX;LIB" "" ${ARGN})
  if(NOT COMMAND platform_ipc_bus_test OR NOT (NOT ORVANE_COMPONENTS OR "tools/simprinter" IN_LIST ORVANE_COMPONENTS))
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dbus/*_test.cpp)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    set(_test ${A_PREFIX}${_name})
    platform_ipc_bus_test(${_test} dbus ${_src})
    target_link_libraries(${_test} PRIVATE ${A_LIB})
    target_include_directories(${_test} PRIVATE ${PROJECT_SOURCE_DIR}/event-plugins/testing)
    target_compile_definitions(${_test} PRIVATE EVENT_STORE_RESOURCES="${EVENT_STORE_RESOURCES}"
      ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SIMPRINTER_PROGRAM="$<TARGET_FILE:simprinter>"
      SIMPRINTERCTL_PROGRAM="$<TARGET_FILE:simprinterctl>")
    add_dependencies(${_test} simprinter simprinterctl event_store_resources)
  endforeach()
endfunction()
