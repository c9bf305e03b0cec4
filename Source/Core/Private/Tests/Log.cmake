qf_add_test(NAME LogTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogTests.cpp LIBS QuillfernCore)
qf_add_fuzzer(NAME fuzz_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/LogFuzz.cpp LIBS QuillfernCore
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/log_corpus)
