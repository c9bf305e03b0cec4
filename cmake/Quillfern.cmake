# Shared build rules for every Quillfern target.

# The movement simulation must be bit-exact across builds: no fast-math, no contraction into FMA.
set(QF_COMMON_FLAGS -fno-fast-math -ffp-contract=off)
set(QF_WARNING_FLAGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QF_WARNING_FLAGS -Werror)
  # At -O3 g++ 12 reports bounds and overflow warnings inside inlined std::vector copies that cannot
  # happen (known false positives); they stay warnings so a Release build still builds.
  list(APPEND QF_WARNING_FLAGS -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread
    -Wno-error=restrict)
  # In a unity batch the sources are included files, so g++ takes each anonymous-namespace fixture a test
  # derives from for a header's type with internal linkage; that warning only means something in headers.
  if(QF_UNITY_BUILD)
    list(APPEND QF_WARNING_FLAGS -Wno-subobject-linkage)
  endif()
endif()

# A fast linker when the machine has one: every test, benchmark and fuzz target links the engine, and the
# default linker spends most of such a link on debug sections.
include(CheckLinkerFlag)
if(NOT DEFINED QF_LINKER)
  set(QF_LINKER "")
  foreach(linker mold lld)
    check_linker_flag(CXX "-fuse-ld=${linker}" QF_LINKER_HAS_${linker})
    if(QF_LINKER_HAS_${linker})
      set(QF_LINKER ${linker})
      break()
    endif()
  endforeach()
  set(QF_LINKER "${QF_LINKER}" CACHE STRING "Linker passed as -fuse-ld (empty: the compiler's default)")
endif()
if(QF_LINKER)
  add_link_options(-fuse-ld=${QF_LINKER})
endif()

# Debug sections are most of every linked test, benchmark and tool; compressed, a build tree takes about half
# the disk, and the debuggers and profilers read them as they are.
check_linker_flag(CXX "LINKER:--compress-debug-sections=zlib" QF_LINKER_COMPRESSES_DEBUG)
if(QF_LINKER_COMPRESSES_DEBUG)
  add_link_options(LINKER:--compress-debug-sections=zlib)
endif()

if(QF_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # -O1 runs the tests and fuzz targets several times faster than -O0, and line tables are all a sanitizer
  # report's stack needs; both keep the objects and the links small.
  add_compile_options(-O1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
endif()
# The sanitizer build makes the engine's libraries shared: each of its two hundred test and fuzz programs
# then links only its own objects against them, where a static link copied 40 to 90 MB of instrumented
# engine code into every one (three quarters of that build's link time, and 10 GB of its disk). Static
# libraries elsewhere: the player and tools ship as single files. Shared code must be position-independent;
# everything is compiled so, and so the precompiled headers serve shared libraries too. A program that uses a
# library directly names it, as a shared library does not pass on what it links privately.
option(QF_SHARED_LIBRARIES "Build the engine's libraries as shared libraries" ${QF_SANITIZE})
if(QF_SHARED_LIBRARIES)
  set(QF_LIBRARY_TYPE SHARED)
  add_compile_options(-fPIC)
  # The archives of other projects linked into a shared library stay private to it: exported, shaderc's copy
  # of SPIRV-Tools would take the place of the Vulkan driver's own when the driver loads, with the driver then
  # unloaded under objects it still owns.
  # A library's calls to inline and template functions (std::vector's growth, say) bind to its own copies.
  # Otherwise a program that instantiates the same function answers them with its copy: for a test, code
  # compiled without optimisation or sanitizers, so engine paths ran unchecked and slower (gathering a 64 MiB
  # response body took one test 38 s, now 19). Data still binds program-wide, so each function-local static
  # stays one object.
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--exclude-libs,ALL -Wl,-Bsymbolic-functions")
else()
  set(QF_LIBRARY_TYPE STATIC)
endif()
if(QF_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QF_BUILD_FUZZERS needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Precompiled headers: the standard library and fmt, which nearly every source includes, are parsed once per
# build instead of once per unity batch; test targets add GoogleTest's headers. A precompiled header is only
# valid for the flags it was made with (optimisation level, sanitizers), so each kind of target reuses the one
# header made by a small donor target of its own flags: engine code, tests and fuzz targets. Only headers of
# the system are listed: a project header here would rebuild every target when it changes.
option(QF_PRECOMPILED_HEADERS "Reuse one precompiled header per kind of target" ON)
set(QF_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <limits> <map> <memory> <memory_resource> <mutex> <optional> <span>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector> <fmt/format.h>)

# _qf_use_pch(<target> ENGINE|TEST|FUZZ): the target reuses the precompiled header of its kind, made the
# first time a target of that kind asks for it.
function(_qf_use_pch target kind)
  # Position-independent code needs a header made for it: unless everything is compiled so, the few shared
  # libraries parse theirs. Loadable modules always do, as they may hide their symbols.
  get_target_property(type ${target} TYPE)
  if(NOT QF_PRECOMPILED_HEADERS OR type STREQUAL "MODULE_LIBRARY"
     OR (type STREQUAL "SHARED_LIBRARY" AND NOT QF_SHARED_LIBRARIES))
    return()
  endif()
  set(donor QuillfernPch${kind})
  if(NOT TARGET ${donor})
    set(source ${CMAKE_BINARY_DIR}/pch/${donor}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// Makes the precompiled header that targets of one kind reuse.\n")
    endif()
    add_library(${donor} OBJECT ${source})
    set_target_properties(${donor} PROPERTIES UNITY_BUILD OFF)
    set(headers ${QF_PCH_HEADERS})
    if(kind STREQUAL "TEST")
      list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
      target_compile_options(${donor} PRIVATE ${QF_COMMON_FLAGS} ${QF_WARNING_FLAGS} ${QF_TEST_COMPILE_FLAGS})
      target_link_libraries(${donor} PRIVATE fmt::fmt GTest::gtest GTest::gmock)
    elseif(kind STREQUAL "FUZZ")
      target_compile_options(${donor} PRIVATE ${QF_COMMON_FLAGS})
      target_link_libraries(${donor} PRIVATE fmt::fmt)
    else()
      target_compile_options(${donor} PRIVATE ${QF_COMMON_FLAGS} ${QF_WARNING_FLAGS})
      target_link_libraries(${donor} PRIVATE fmt::fmt)
    endif()
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  # The header holds fmt's declarations as its shared library declares them; a target that does not link fmt
  # gets the same definitions, or g++ would refuse the header.
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

function(qf_target_defaults target)
  target_compile_options(${target} PRIVATE ${QF_COMMON_FLAGS} ${QF_WARNING_FLAGS})
  _qf_use_pch(${target} ENGINE)
endfunction()

# Test code is mostly calls into the engine and assertions; the engine libraries it links keep their own
# optimisation. Compiled lighter, the test objects (most of the build) take about half the time: -Og in the
# optimised builds (a fifth less than -O1: inlining and the other passes that cost the compiler most buy test
# code nothing), -O0 in the sanitizer build, where the tests need no fuzzing coverage either. Debug info
# follows the build type. In the sanitizer build the tests' own code is also left uninstrumented (the
# sanitizers check the engine, tools and fuzz targets, which keep their instrumentation, and the runtime is
# linked into every test); that takes about 40 % off each test object.
set(QF_TEST_COMPILE_FLAGS "")
if(QF_SANITIZE)
  list(APPEND QF_TEST_COMPILE_FLAGS -O0 -fno-sanitize=address,undefined)
  if(QF_BUILD_FUZZERS)
    list(APPEND QF_TEST_COMPILE_FLAGS -fno-sanitize-coverage=trace-pc-guard,trace-cmp,indirect-calls,inline-8bit-counters,pc-table,stack-depth)
  endif()
else()
  list(APPEND QF_TEST_COMPILE_FLAGS $<$<NOT:$<CONFIG:Debug>>:-Og>)
endif()

# qf_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>])
# One test executable per area; it links only what the area needs.
function(qf_add_test)
  if(NOT QF_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${QF_COMMON_FLAGS} ${QF_WARNING_FLAGS} ${QF_TEST_COMPILE_FLAGS})
  _qf_use_pch(${T_NAME} TEST)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} QuillfernTesting GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # Only a hung test should reach the limit: under the sanitizers, with every core busy, the longest unit
  # tests take six minutes.
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 1500)
endfunction()

# qf_add_benchmark(NAME <name> SOURCES <files...> [LIBS <libs...>])
# Benchmarks are built by default and run by hand; each pairs X_Ours with X_Peer and prints ratios.
function(qf_add_benchmark)
  if(NOT QF_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  qf_target_defaults(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} QuillfernBenchMain benchmark::benchmark)
endfunction()

# qf_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <libs...>] [CORPUS <dir>] [DICT <file>])
# libFuzzer targets, built only in the clang sanitizer build; CI runs each for a short bounded time, from
# the corpus and with the dictionary (libFuzzer's -dict=) when they are given.
function(qf_add_fuzzer)
  if(NOT QF_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE ${QF_COMMON_FLAGS})
  _qf_use_pch(${F_NAME} FUZZ)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QF_FUZZERS ${F_NAME})
  if(F_CORPUS)
    get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}.corpus ${corpus})
  endif()
  if(F_DICT)
    get_filename_component(dict ${F_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${dict})
      message(FATAL_ERROR "qf_add_fuzzer(${F_NAME}): no dictionary at ${dict}")
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}.dict ${dict})
  else()
    file(REMOVE ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}.dict)
  endif()
endfunction()

# Links static libraries whole, so static type registrars in them survive linking (a shared library keeps
# all of its objects anyway). The libraries are named again afterwards for their usage requirements; the
# second mention adds nothing to the link.
function(qf_link_whole target)
  set(items "-Wl,--whole-archive")
  foreach(lib ${ARGN})
    list(APPEND items "$<TARGET_FILE:${lib}>")
    add_dependencies(${target} ${lib})
  endforeach()
  list(APPEND items "-Wl,--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${items} ${ARGN})
endfunction()

# The sample content with its import cache filled once per test run by the ContentImport test
# (Tools/Scripts/import-content.sh). A check that copies the sample content and cooks or plays it takes
# QF_IMPORTED_CONTENT instead of the source tree's Content and names itself in qf_imported_content_tests (in the
# directory that added it), so that it starts after the import and its cooks import only what it changes.
set(QF_IMPORTED_CONTENT ${CMAKE_BINARY_DIR}/ImportedContent/Content)
function(qf_imported_content_tests)
  foreach(test ${ARGN})
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED ImportedContent)
    endif()
  endforeach()
endfunction()

# qf_long_tests(<names...>)  (in the directory that added them)
# Without timings from an earlier run (a fresh clone) ctest starts tests in the order they were added; the long
# ones, mostly waiting on players, servers and timeouts, then end the run alone. A cost starts them first.
# Under the sanitizers with every core busy they take minutes; the limit is there for a hang only.
function(qf_long_tests)
  foreach(test ${ARGN})
    if(TEST ${test})
      set_tests_properties(${test} PROPERTIES COST 1000 TIMEOUT 1500)
    endif()
  endforeach()
endfunction()
