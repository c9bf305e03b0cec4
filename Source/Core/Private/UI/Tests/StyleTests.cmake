qf_add_test(NAME StyleSheetTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StyleValueTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StyleSheetParserTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RichTextTests.cpp
  LIBS QuillfernCore)

qf_add_benchmark(NAME StyleSheetBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/StyleSheetBench.cpp LIBS QuillfernCore)
