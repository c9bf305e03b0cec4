# INI documents: parser, canonical writer, typed access and whole-file load and save.
qf_add_test(NAME ConfigTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConfigTests.cpp
  LIBS QuillfernCore)

qf_add_fuzzer(NAME fuzz_config SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Fuzz/ConfigFuzz.cpp
  LIBS QuillfernCore
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/config_corpus)
