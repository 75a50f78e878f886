# The kit's tests: two test plug-ins with different prefixes (never installed), and test
# programs that compile the kit themselves under a prefix of their own.
set(KIT_TEST_PLUGINS ${CMAKE_CURRENT_BINARY_DIR}/test-plugins)
orvane_event_plugin(NAME QzKitTestA PREFIX QzKitTestA_ KIT full PRINCIPAL QzKitTestA_TestEventManager
  OUTPUT_DIR ${KIT_TEST_PLUGINS} NO_INSTALL RESOURCES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/bundles/Resources
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/bundles/KitTestPrincipal.cpp)
orvane_event_plugin(NAME QzKitTestB PREFIX QzKitTestB_ KIT store-only PRINCIPAL QzKitTestB_TestEventManager
  OUTPUT_DIR ${KIT_TEST_PLUGINS} NO_INSTALL
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/bundles/KitTestPrincipal.cpp)

# The kit under the tests' own prefix, linked into the test programs.
get_property(_kit_sources GLOBAL PROPERTY ORVANE_KIT_SOURCES)
get_property(_kit_include GLOBAL PROPERTY ORVANE_KIT_INCLUDE_DIRS)
add_library(event_plugins_kit_unit STATIC ${_kit_sources})
target_compile_options(event_plugins_kit_unit PRIVATE ${ORVANE_WARNINGS})
target_compile_definitions(event_plugins_kit_unit PUBLIC ORVANE_KIT_PREFIX=QzKitUnit_ QZKIT_FULL=1
  PRIVATE ORVANE_KIT_SHARED_INFO_LINK="${ORVANE_KIT_SHARED_INFO_LINK}"
  ORVANE_KIT_CARTWISE_SUPPORT_LINK="${ORVANE_KIT_CARTWISE_SUPPORT_LINK}")
target_include_directories(event_plugins_kit_unit PUBLIC ${_kit_include})
target_link_libraries(event_plugins_kit_unit PUBLIC OrvaneEventPluginContract OrvaneEventStoring device_model
  core_services WZTCommonLibGUI platform_system monitoring_common QzDeviceMonitor_ActivityLogger)

file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
foreach(_src IN LISTS _tests)
  get_filename_component(_name ${_src} NAME_WE)
  orvane_test_labels(${_src} _labels unit)
  set(_test event_plugins_kit_${_name})
  orvane_test(NAME ${_test} SOURCES ${_src} LIBS event_plugins_kit_unit platform_gui_testing LABELS ${_labels})
  target_compile_definitions(${_test} PRIVATE KIT_TEST_PLUGINS="${KIT_TEST_PLUGINS}"
    KIT_TEST_RESOURCES="${CMAKE_CURRENT_SOURCE_DIR}/tests/bundles" EVENT_STORE_RESOURCES="${EVENT_STORE_RESOURCES}")
  target_include_directories(${_test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(${_test} QzKitTestA_EventHandler QzKitTestB_EventHandler event_store_resources)
endforeach()
# Against the alert programs' own model settings, packed into the program bundle of the build.
target_link_libraries(event_plugins_kit_KitModelSettings_test PRIVATE alerts_common)
target_compile_definitions(event_plugins_kit_KitModelSettings_test PRIVATE
  ALERTS_PROGRAM_BUNDLE="${PROJECT_BINARY_DIR}/${ORVANE_LIBEXEC_DIR}/Orvane Alerts.app")
if(TARGET alerts_model_data)
  add_dependencies(event_plugins_kit_KitModelSettings_test alerts_model_data)
endif()

# Against the simulated printer, on private buses (platform/ipc's bus test main).
if(COMMAND platform_ipc_bus_test AND (NOT ORVANE_COMPONENTS OR "tools/simprinter" IN_LIST ORVANE_COMPONENTS))
  platform_ipc_bus_test(event_plugins_kit_KitDevice_test dbus ${CMAKE_CURRENT_SOURCE_DIR}/tests/dbus/KitDevice_test.cpp)
  target_link_libraries(event_plugins_kit_KitDevice_test PRIVATE event_plugins_kit_unit)
  target_include_directories(event_plugins_kit_KitDevice_test PRIVATE ${PROJECT_SOURCE_DIR}/event-plugins/testing)
  target_compile_definitions(event_plugins_kit_KitDevice_test PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    EVENT_STORE_RESOURCES="${EVENT_STORE_RESOURCES}" SIMPRINTER_PROGRAM="$<TARGET_FILE:simprinter>"
    SIMPRINTERCTL_PROGRAM="$<TARGET_FILE:simprinterctl>")
  add_dependencies(event_plugins_kit_KitDevice_test simprinter simprinterctl event_store_resources)
endif()

orvane_fuzzer(NAME event_plugins_kit_localize_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/localize_fuzzer.cpp
  LIBS event_plugins_kit_unit)
