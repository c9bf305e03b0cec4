# The UI renderer on the lavapipe device, the UI shader imported from the content folder.
qf_add_test(NAME UIRendererTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UIRendererTests.cpp
  LIBS QuillfernCore QuillfernTesting QuillfernShaderCook)
if(TARGET UIRendererTests)
  target_compile_definitions(UIRendererTests PRIVATE QF_CONTENT_DIR="${PROJECT_SOURCE_DIR}/Content")
  target_include_directories(UIRendererTests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
qf_add_benchmark(NAME UIRendererBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/UIRendererBench.cpp
                 LIBS QuillfernCore QuillfernShaderCook)
if(TARGET UIRendererBench)
  target_compile_definitions(UIRendererBench PRIVATE QF_CONTENT_DIR="${PROJECT_SOURCE_DIR}/Content")
  target_include_directories(UIRendererBench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
