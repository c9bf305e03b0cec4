qf_add_test(NAME FontSystemTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FontSystemTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextLayoutTests.cpp
  LIBS QuillfernCore)
if(TARGET FontSystemTests)
  target_compile_definitions(FontSystemTests PRIVATE QF_CONTENT_DIR="${PROJECT_SOURCE_DIR}/Content")
  target_include_directories(FontSystemTests PRIVATE ${PROJECT_SOURCE_DIR}/Source/Core/Private/Platform/Linux)
  target_link_libraries(FontSystemTests PRIVATE Freetype::Freetype)
endif()

qf_add_benchmark(NAME TextLayoutBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/TextLayoutBench.cpp LIBS QuillfernCore)
if(TARGET TextLayoutBench)
  target_link_libraries(TextLayoutBench PRIVATE Freetype::Freetype)
endif()
qf_add_fuzzer(NAME fuzz_textlayout SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/TextLayoutFuzz.cpp LIBS QuillfernCore
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/textlayout_corpus)
if(TARGET fuzz_textlayout)
  target_link_libraries(fuzz_textlayout PRIVATE Freetype::Freetype)
endif()
