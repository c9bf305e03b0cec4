qf_add_test(NAME StyleSheetTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StyleValueTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StyleSheetParserTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RichTextTests.cpp
  LIBS QuillfernCore)

qf_add_benchmark(NAME StyleSheetBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/StyleSheetBench.cpp LIBS QuillfernCore)

qf_add_fuzzer(NAME fuzz_stylesheet SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/StyleSheetFuzz.cpp LIBS QuillfernCore
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/stylesheet_corpus)
qf_add_fuzzer(NAME fuzz_richtext SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/RichTextFuzz.cpp LIBS QuillfernCore
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/richtext_corpus)
