qf_add_test(NAME UIContextTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextTreeTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextStyleTests.cpp
  LIBS QuillfernCore)

qf_add_test(NAME UIAssetTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UIAssetTests.cpp
  LIBS QuillfernCore)
if(TARGET UIAssetTests)
  target_compile_definitions(UIAssetTests PRIVATE QF_CONTENT_DIR="${PROJECT_SOURCE_DIR}/Content")
endif()

qf_add_benchmark(NAME StyleResolveBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/StyleResolveBench.cpp
                 LIBS QuillfernCore)
