qf_add_test(NAME UIContextTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextTreeTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextStyleTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextLayoutTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextContentTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextInputTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextFocusTests.cpp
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

qf_add_fuzzer(NAME fuzz_stylesheet_cooked SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/StyleSheetCookedFuzz.cpp
              LIBS QuillfernCore CORPUS ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/stylesheet_cooked_corpus)
qf_add_fuzzer(NAME fuzz_font_cooked SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/FontCookedFuzz.cpp
              LIBS QuillfernCore CORPUS ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/font_cooked_corpus)

qf_add_benchmark(NAME LayoutBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/LayoutBench.cpp LIBS QuillfernCore)

qf_add_benchmark(NAME UIInputBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/InputBench.cpp LIBS QuillfernCore)

qf_add_fuzzer(NAME fuzz_text_edit SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/TextEditFuzz.cpp
              LIBS QuillfernCore CORPUS ${CMAKE_CURRENT_LIST_DIR}/../Fuzz/edit_corpus)
qf_add_test(NAME UIPainterTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PainterTests.cpp
  LIBS QuillfernCore)

# The painter against Dear ImGui's draw list (libimgui-dev, for this benchmark only).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(QF_IMGUI QUIET IMPORTED_TARGET imgui)
endif()
if(QF_IMGUI_FOUND)
  qf_add_benchmark(NAME PainterBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../Bench/PainterBench.cpp
                   LIBS QuillfernCore PkgConfig::QF_IMGUI)
endif()

qf_add_test(NAME UISystemTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UISystemTests.cpp
  LIBS QuillfernCore QuillfernTesting)

qf_add_test(NAME UIPanelRendererTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UIPanelRendererTests.cpp
  LIBS QuillfernCore QuillfernTesting)

qf_add_test(NAME UISystemDockingTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UISystemDockingTests.cpp
  LIBS QuillfernCore QuillfernTesting)
