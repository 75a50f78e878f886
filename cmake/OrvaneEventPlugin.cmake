# orvane_event_plugin(NAME name PREFIX prefix KIT full|store-only PRINCIPAL class
#                     [IDENTIFIER id] [MESSAGE_CONTROLLER own] [OUTPUT_DIR dir] [NO_INSTALL]
#                     [TESTING_LIBRARY] SOURCES ... [RESOURCES_DIR dir] [LIBS ...])
# An event plug-in bundle <name>.EventHandler with its own copy of the event-plug-in kit,
# compiled with the plug-in's class prefix. Hidden visibility: only the exported identifiers
# and keys (and the contract's shared library) are visible; the static monitoring-common
# libraries are linked with their symbols kept local, so each plug-in has its own centres,
# store helper and logger (TESTING_LIBRARY: the same code as the static library
# <name>_testing too, for tests that drive the plug-in's classes); -Bsymbolic binds the kit to its own exported names, whatever the
# host defines. Installed into the alerts program's plug-ins folder.

set(ORVANE_EVENT_PLUGINS_DIR "${ORVANE_LIBEXEC_DIR}/Orvane Alerts.app/Contents/PlugIns")
set(ORVANE_KIT_SHARED_INFO_LINK "https://www.orvane.com/privacy/supplies-shared-data.html" CACHE STRING
  "The maker's page of the data a supply shares (https)")
set(ORVANE_KIT_CARTWISE_SUPPORT_LINK "https://www.orvane.com/supplies/label-ink-cartridges/qx90.html" CACHE STRING
  "The maker's ink-cartridge shop page (https)")
foreach(_link ORVANE_KIT_SHARED_INFO_LINK ORVANE_KIT_CARTWISE_SUPPORT_LINK)
  if(NOT ${_link} MATCHES "^https://[^/ ]+/")
    message(FATAL_ERROR "${_link} must be an https address")
  endif()
endforeach()

function(orvane_event_plugin)
  cmake_parse_arguments(A "NO_INSTALL;TESTING_LIBRARY" "NAME;PREFIX;KIT;PRINCIPAL;IDENTIFIER;MESSAGE_CONTROLLER;OUTPUT_DIR;RESOURCES_DIR"
    "SOURCES;LIBS" ${ARGN})
  if(NOT A_KIT STREQUAL "full" AND NOT A_KIT STREQUAL "store-only")
    message(FATAL_ERROR "${A_NAME}: KIT is full or store-only")
  endif()
  if(NOT A_IDENTIFIER)
    set(A_IDENTIFIER "com.orvane.orvanealerts.plugin.${A_NAME}")
  endif()
  if(NOT A_OUTPUT_DIR)
    set(A_OUTPUT_DIR "${PROJECT_BINARY_DIR}/${ORVANE_EVENT_PLUGINS_DIR}")
  endif()
  set(_bundle ${A_NAME}.EventHandler)
  set(_contents "${A_OUTPUT_DIR}/${_bundle}/Contents")
  set(_target ${A_NAME}_EventHandler)

  get_property(_kit_sources GLOBAL PROPERTY ORVANE_KIT_SOURCES)
  add_library(${_target} MODULE ${_kit_sources} ${A_SOURCES})
  target_compile_options(${_target} PRIVATE ${ORVANE_WARNINGS})
  set(_full 0)
  if(A_KIT STREQUAL "full")
    set(_full 1)
  endif()
  target_compile_definitions(${_target} PRIVATE ORVANE_KIT_PREFIX=${A_PREFIX} QZKIT_FULL=${_full}
    ORVANE_KIT_SHARED_INFO_LINK="${ORVANE_KIT_SHARED_INFO_LINK}"
    ORVANE_KIT_CARTWISE_SUPPORT_LINK="${ORVANE_KIT_CARTWISE_SUPPORT_LINK}")
  if(A_MESSAGE_CONTROLLER STREQUAL "own")
    target_compile_definitions(${_target} PRIVATE QZKIT_OWN_MESSAGE_CONTROLLER=1)
  endif()
  get_property(_kit_include GLOBAL PROPERTY ORVANE_KIT_INCLUDE_DIRS)
  target_include_directories(${_target} PRIVATE ${_kit_include} ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${_target} PRIVATE OrvaneEventPluginContract OrvaneEventStoring device_model core_services
    WZTCommonLibGUI platform_system monitoring_common QzDeviceMonitor_ActivityLogger ${A_LIBS})
  target_link_options(${_target} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
  # Sanitizer runtimes live in the program, so only plain builds can refuse undefined symbols.
  if(NOT ORVANE_SANITIZE AND NOT ORVANE_FUZZ)
    target_link_options(${_target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${_target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${A_NAME}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${_contents}/Linux")
  if(ORVANE_SANITIZE MATCHES "undefined" OR ORVANE_FUZZ)
    target_compile_options(${_target} PRIVATE -fno-sanitize=vptr)
  endif()

  file(CONFIGURE OUTPUT "${_contents}/Info.plist" CONTENT [[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>@A_NAME@</string>
	<key>CFBundleIdentifier</key>
	<string>@A_IDENTIFIER@</string>
	<key>CFBundleName</key>
	<string>@A_NAME@</string>
	<key>CFBundleVersion</key>
	<string>@PROJECT_VERSION@</string>
	<key>NSPrincipalClass</key>
	<string>@A_PRINCIPAL@</string>
</dict>
</plist>
]] @ONLY)
  if(A_RESOURCES_DIR)
    file(MAKE_DIRECTORY "${_contents}")
    file(CREATE_LINK ${A_RESOURCES_DIR} "${_contents}/Resources" SYMBOLIC)
  endif()

  if(A_TESTING_LIBRARY AND ORVANE_BUILD_TESTS)
    add_library(${A_NAME}_testing STATIC ${_kit_sources} ${A_SOURCES})
    target_compile_options(${A_NAME}_testing PRIVATE ${ORVANE_WARNINGS})
    get_target_property(_defs ${_target} COMPILE_DEFINITIONS)
    target_compile_definitions(${A_NAME}_testing PUBLIC ${_defs})
    target_include_directories(${A_NAME}_testing PUBLIC ${_kit_include} ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${A_NAME}_testing PUBLIC OrvaneEventPluginContract OrvaneEventStoring device_model
      core_services WZTCommonLibGUI platform_system monitoring_common QzDeviceMonitor_ActivityLogger ${A_LIBS})
  endif()

  if(NOT A_NO_INSTALL)
    set(_dest "${ORVANE_EVENT_PLUGINS_DIR}/${_bundle}/Contents")
    orvane_install_rpath(${_target} "${_dest}/Linux")
    install(TARGETS ${_target} LIBRARY DESTINATION "${_dest}/Linux")
    install(FILES "${_contents}/Info.plist" DESTINATION "${_dest}")
    if(A_RESOURCES_DIR)
      install(DIRECTORY ${A_RESOURCES_DIR}/ DESTINATION "${_dest}/Resources")
    endif()
  endif()
endfunction()
