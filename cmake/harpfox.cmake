# Helpers shared by every folder.

# hfx_add_library(<target> [QT] SOURCES <files...> [INCLUDE <dirs...>] [PUBLIC <libs...>]
#                 [PRIVATE <libs...>]): a static library of the listed files (no globs). INCLUDE
# names its include roots, relative to the calling folder (default: include; NONE for none).
# AUTOMOC runs only with QT (a library that uses Qt; list its Q_OBJECT headers among the files).
function(hfx_add_library target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;INCLUDE;PUBLIC;PRIVATE" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  if(NOT ARG_INCLUDE)
    set(ARG_INCLUDE include)
  endif()
  if(NOT ARG_INCLUDE STREQUAL "NONE")
    list(TRANSFORM ARG_INCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    target_include_directories(${target} PUBLIC ${ARG_INCLUDE})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  if(ARG_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  else()
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
endfunction()

# hfx_add_tests(<prefix> [QT] TESTS <stems...> LIBS <libs...> [SERIAL <stems...>] [LABEL <label>]
#               [ROOT <filters...>]): one test program <prefix>_<stem> per tests/<stem>.cpp of the
# calling folder (each source is also recorded for test_lists_check, which fails on a *_test.cpp
# that no call lists). With QT, each program runs its cases
# on the main thread of a QApplication. The programs named in SERIAL (file stems) run alone:
# real-time work on a real sound server, which a fully loaded machine starves.
# Labels, so that each set runs alone (ctest -L unit): the cases get LABEL (default: unit, or
# system under tests/e2e, whose cases all need root); the cases matched by a ROOT filter
# (GoogleTest patterns such as Suite.* or Suite.Case) need root for their network namespaces and
# are labelled root instead. (One label per case: gtest_discover_tests cannot pass a list.)
# Each program outside tests/e2e and SERIAL also runs whole once, its cases (but the ROOT ones)
# one after another in one process, as <program>_whole: a case that fails only after another
# one (state a case leaves behind) fails there, where the runs of single cases never see it.
function(hfx_add_tests prefix)
  cmake_parse_arguments(ARG "QT" "LABEL" "TESTS;LIBS;SERIAL;ROOT" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT ARG_LABEL)
    if(folder MATCHES "^tests/e2e")
      set(ARG_LABEL system)
    else()
      set(ARG_LABEL unit)
    endif()
  endif()
  list(JOIN ARG_ROOT ":" root_filter)
  if(NOT ARG_TESTS)
    message(FATAL_ERROR "hfx_add_tests(${prefix}): no TESTS listed")
  endif()
  foreach(stem ${ARG_TESTS})
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/tests/${stem}.cpp)
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "hfx_add_tests(${prefix}): ${folder}/tests/${stem}.cpp does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY HFX_TEST_SOURCES "${folder}/tests/${stem}.cpp")
    set(target ${prefix}_${stem})
    add_executable(${target} ${src})
    if(ARG_QT)
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/hfxtest/qt_test_main.cpp)
      target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock Qt6::Widgets Threads::Threads)
    else()
      target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    endif()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${target} PRIVATE HFX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    set(serial FALSE)
    if(stem IN_LIST ARG_SERIAL)
      set(serial TRUE)
    endif()
    if(ARG_ROOT)
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${root_filter}"
                           PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial} LABELS "${ARG_LABEL}")
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${root_filter}"
                           PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial} LABELS root)
    else()
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial} LABELS "${ARG_LABEL}")
    endif()
    if(NOT serial AND NOT folder MATCHES "^tests/e2e")
      set(whole_filter "*")
      if(ARG_ROOT)
        set(whole_filter "-${root_filter}")
      endif()
      add_test(NAME ${target}_whole COMMAND ${target} --gtest_filter=${whole_filter})
      set_tests_properties(${target}_whole PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${ARG_LABEL}")
    endif()
  endforeach()
endfunction()

# hfx_add_fuzz(<name> SOURCES <srcs...> LIBS <libs...>): a fuzz target defining
# LLVMFuzzerTestOneInput. With clang and HFX_FUZZ it links libFuzzer; otherwise a small driver
# replays the seed corpus tests/fuzz/corpus/<name>/ as an ordinary test.
function(hfx_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target fuzz_${name})
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(HFX_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  add_test(NAME ${target}_corpus COMMAND ${target} ${corpus})
  set_tests_properties(${target}_corpus PROPERTIES LABELS unit)
endfunction()

# hfx_add_bench(<name> SOURCES <srcs...> LIBS <libs...>): a Google Benchmark program in bench/,
# also run briefly as a smoke test.
function(hfx_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT HFX_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  set(target bench_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  add_test(NAME ${target}_smoke COMMAND ${target} --benchmark_min_time=0.01)
  set_tests_properties(${target}_smoke PROPERTIES LABELS bench)
endfunction()
