# The socket half of platform_ipc: request/reply services on Unix stream sockets,
# started on demand or by systemd socket activation.
find_package(PkgConfig REQUIRED)
pkg_check_modules(IPC_SOCKET_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

orvane_library(NAME platform_ipc_socket
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/socket/BinaryPlistWriter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/socket/SocketFrame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/socket/SocketSupport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/socket/SocketChannel.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/socket/SocketService.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/socket/SocketConnection.cpp
  PUBLIC_LIBS platform_foundation
  PRIVATE_LIBS PkgConfig::IPC_SOCKET_SYSTEMD)

if(ORVANE_BUILD_TESTS)
  # The echo service the two-process tests start, connect to and kill.
  add_executable(platform_socket_echo_service ${CMAKE_CURRENT_SOURCE_DIR}/tests/socket/EchoService.cpp)
  target_compile_options(platform_socket_echo_service PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(platform_socket_echo_service PRIVATE platform_ipc_socket)

  orvane_test(NAME platform_SocketFrame_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/socket/SocketFrame_test.cpp
    LIBS platform_ipc_socket)
  orvane_test(NAME platform_SocketService_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/socket/SocketService_test.cpp
    LIBS platform_ipc_socket
    LABELS concurrency)
  target_compile_definitions(platform_SocketService_test PRIVATE
    ECHO_SERVICE="$<TARGET_FILE:platform_socket_echo_service>")
  add_dependencies(platform_SocketService_test platform_socket_echo_service)
endif()

orvane_fuzzer(NAME platform_socket_frame_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/socket/socket_frame_fuzzer.cpp
  LIBS platform_ipc_socket)
