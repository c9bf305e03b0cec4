qf_add_test(NAME UIContextTests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StyleTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextTreeTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContextStyleTests.cpp
  LIBS QuillfernCore)
