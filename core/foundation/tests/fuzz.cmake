# libFuzzer target over the decoders (built with -DORVANE_FUZZ=ON under clang).
orvane_fuzzer(NAME core_decoders_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/DMDecoders_fuzzer.cpp
  LIBS core_foundation)
