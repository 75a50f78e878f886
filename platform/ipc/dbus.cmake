# The D-Bus half of platform_ipc: distributed notifications, bus services and
# proxies, launch requests, on sd-bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

orvane_library(NAME platform_ipc SHARED
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/BusConnection.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/DistributedNotificationCenter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/BusClient.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/BusProxy.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/NameOwner.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/BusService.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/LaunchRequest.cpp
  PUBLIC_LIBS platform_foundation
  PRIVATE_LIBS PkgConfig::SYSTEMD)

# Test fixtures: private buses around every bus suite, and the peer process.
if(ORVANE_BUILD_TESTS)
  add_executable(ipc-test-peer ${CMAKE_CURRENT_SOURCE_DIR}/testing/ipc-test-peer.cpp)
  target_compile_options(ipc-test-peer PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(ipc-test-peer PRIVATE platform_ipc PkgConfig::SYSTEMD)

  add_library(platform_ipc_testing STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/testing/BusTesting.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/testing/BusTestMain.cpp)
  target_compile_options(platform_ipc_testing PRIVATE ${ORVANE_WARNINGS})
  target_include_directories(platform_ipc_testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing)
  target_link_libraries(platform_ipc_testing PUBLIC platform_ipc GTest::gtest)
  target_compile_definitions(platform_ipc_testing PRIVATE
    TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    IPC_TEST_PEER="$<TARGET_FILE:ipc-test-peer>"
    IPC_TEST_LIB_IPC="$<TARGET_FILE:platform_ipc>"
    IPC_TEST_LIB_FOUNDATION="$<TARGET_FILE:platform_foundation>")
  add_dependencies(platform_ipc_testing ipc-test-peer)
endif()

# A bus suite: its own main (BusTestMain) instead of gtest_main.
function(platform_ipc_bus_test name label)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE platform_ipc_testing GTest::gmock)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." PROPERTIES LABELS "${label}" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()

platform_ipc_bus_test(platform_ipc_DistributedNotificationCenter_test dbus
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/dbus/DistributedNotificationCenter_test.cpp)
platform_ipc_bus_test(platform_ipc_BusService_test dbus
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/dbus/BusService_test.cpp)
platform_ipc_bus_test(platform_ipc_LaunchRequest_test dbus
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/dbus/LaunchRequest_test.cpp)
platform_ipc_bus_test(platform_ipc_DistributedNotificationConcurrency_test concurrency
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/dbus/DistributedNotificationConcurrency_test.cpp)

# Payloads from peers: the IPC-mode decoder under libFuzzer.
orvane_fuzzer(NAME ipc_payload_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/ipc_payload_fuzzer.cpp
  LIBS platform_ipc)

# Installed: the system-bus policy for notices to all sessions, and a helper that
# writes a program's session-bus activation file.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/com.orvane.DistributedNotification.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)

# orvane_dbus_service(NAME busName EXEC program-path [DIRECTORY build-folder]): D-Bus
# activation of a program that serves launch requests under busName.
function(orvane_dbus_service)
  cmake_parse_arguments(A "" "NAME;EXEC;DIRECTORY" "" ${ARGN})
  if(NOT A_DIRECTORY)
    set(A_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(_file ${A_DIRECTORY}/${A_NAME}.service)
  file(WRITE ${_file} "[D-BUS Service]\nName=${A_NAME}\nExec=${A_EXEC}\n")
  install(FILES ${_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
endfunction()
