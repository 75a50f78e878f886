# libFuzzer targets over service URIs, archived records and device IDs (-DORVANE_FUZZ=ON).
orvane_fuzzer(NAME services_uri_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/ServiceURI_fuzzer.cpp LIBS core_services)
orvane_fuzzer(NAME services_archive_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/ServiceArchive_fuzzer.cpp LIBS core_services)
orvane_fuzzer(NAME services_deviceid_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/DeviceID_fuzzer.cpp LIBS core_services)
