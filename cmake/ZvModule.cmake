# Helpers that keep each module's CMakeLists.txt to a few lines.
#
#   zv_module(<target> SOURCES a.cpp b.cpp [DEPS public deps...] [PRIVATE_DEPS ...])
#     One static library per module folder. Headers are included from the repository root,
#     e.g. #include "sarvik/base/Expected.h".
#
#   zv_tests(<target> SOURCES a_test.cpp ... [DEPS ...] [LABELS ...] [TIMEOUT seconds] [NAMESPACE])
#     One GoogleTest binary per module, each case registered with CTest. NAMESPACE runs every
#     case through scripts/in-namespace (root, private mount namespace, tmpfs on /Library and
#     /var/tmp) for tests that need programs at their real installed paths.
#
#   zv_benchmark(<target> SOURCES ... [DEPS ...])
#     A Google Benchmark program; built with everything, never run by CTest.

function(zv_module target)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

function(zv_tests target)
  cmake_parse_arguments(T "NAMESPACE" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_NAMESPACE)
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/in-namespace")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

function(zv_benchmark target)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${B_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
