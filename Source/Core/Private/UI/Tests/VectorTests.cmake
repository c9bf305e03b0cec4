qf_add_test(NAME VectorIconTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SvgReaderTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VectorIconTests.cpp
  LIBS QuillfernCore)
qf_add_fuzzer(NAME fuzz_svg SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/SvgFuzz.cpp LIBS QuillfernCore
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/svg_corpus)
qf_add_fuzzer(NAME fuzz_vector_cooked SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/VectorCookedFuzz.cpp LIBS QuillfernCore
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/vector_cooked_corpus)
qf_add_benchmark(NAME VectorIconBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/VectorIconBench.cpp LIBS QuillfernCore)
if(TARGET VectorIconBench)
  target_compile_definitions(VectorIconBench PRIVATE QF_CONTENT_DIR="${PROJECT_SOURCE_DIR}/Content")
  target_link_libraries(VectorIconBench PRIVATE Freetype::Freetype)
endif()
if(TARGET VectorIconTests)
  target_compile_definitions(VectorIconTests PRIVATE QF_CONTENT_DIR="${PROJECT_SOURCE_DIR}/Content")
endif()
