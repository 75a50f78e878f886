# The D-Bus half of platform_ipc: distributed notifications, bus services and
# proxies, launch requests, on sd-bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

orvane_library(NAME platform_ipc SHARED
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/BusConnection.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/DistributedNotificationCenter.cpp
  PUBLIC_LIBS platform_foundation
  PRIVATE_LIBS PkgConfig::SYSTEMD)
