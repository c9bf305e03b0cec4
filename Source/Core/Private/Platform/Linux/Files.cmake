# The native file layer, ReadOnlyFile, the directory watcher and dynamic libraries' tests.
target_sources(QuillfernCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/File.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileWatcher.cpp
)

if(QF_BUILD_TESTS)
  # A small shared library for the dynamic-library tests to load.
  add_library(QuillfernTestLibrary MODULE ${CMAKE_CURRENT_LIST_DIR}/Tests/TestLibrary.cpp)
  qf_target_defaults(QuillfernTestLibrary)
  set_target_properties(QuillfernTestLibrary PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)

  qf_add_test(NAME PlatformFilesTests SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Tests/FileTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Tests/FileWatcherTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Tests/DynamicLibraryTests.cpp
    LIBS QuillfernCore)
  # The executable exports its own symbols, so lookups through GetExecutableModule can be tested.
  set_target_properties(PlatformFilesTests PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(PlatformFilesTests QuillfernTestLibrary)
  target_compile_definitions(PlatformFilesTests PRIVATE
    QF_TEST_LIBRARY_PATH="$<TARGET_FILE:QuillfernTestLibrary>")
endif()
