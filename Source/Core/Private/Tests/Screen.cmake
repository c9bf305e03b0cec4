# Screen service over a headless window system: start-up choices, requests, Alt+Enter, exclusive fullscreen.
qf_add_test(NAME ScreenTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenTests.cpp LIBS QuillfernCore)
