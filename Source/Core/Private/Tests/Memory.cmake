# Tagged memory, and the object registry whose pages it allocates.
qf_add_test(NAME MemoryTests SOURCES MemoryTests.cpp LIBS QuillfernCore)
qf_add_test(NAME ObjectRegistryTests SOURCES ../Serialization/Tests/ObjectRegistryTests.cpp LIBS QuillfernCore)
qf_add_benchmark(NAME MemoryBench SOURCES MemoryBench.cpp LIBS QuillfernCore)
qf_add_fuzzer(NAME fuzz_arena SOURCES Fuzz/ArenaFuzz.cpp LIBS QuillfernCore CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/Fuzz/arena_corpus)
qf_add_test(NAME FlatMapTests SOURCES FlatMapTests.cpp LIBS QuillfernCore)
