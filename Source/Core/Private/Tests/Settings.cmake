# Settings service: categories, scopes, reading and saving, and the core's Time category.
qf_add_test(NAME SettingsTests SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsTests.cpp LIBS QuillfernCore)

qf_add_fuzzer(NAME fuzz_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fuzz/SettingsFuzz.cpp LIBS QuillfernCore
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/Fuzz/settings_corpus)
