# Fuzzer of the raster stream reader.
orvane_fuzzer(NAME raster_stream_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/raster_stream_fuzzer.cpp
  LIBS raster_process)
