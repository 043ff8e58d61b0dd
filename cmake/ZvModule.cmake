# Helpers that keep each module's CMakeLists.txt to a few lines.
#
# Include roots. A header is included by its path below its program root ("sarvik/base/...",
# "lib/public/...") or, for the shared layers, below the repository root ("platform/...",
# "testing/..."). A target does not see those roots whole: each target sees a folder of its own
# under ${CMAKE_BINARY_DIR}/include/<target> that links only its module folder at that path, and
# its dependencies' folders come with their targets. So a file that includes a module its target
# does not depend on fails to compile, and one program's headers are out of the other's reach.
# scripts/check-layering checks what the compiler cannot see (headers of a folder nested in
# another module, other modules' tests/).
#
#   zv_program_root(<folder>)
#     The include root of the modules declared after it in this folder and below.
#
#   zv_module(<target> [SOURCES a.cpp b.cpp] [DEPS public deps...] [PRIVATE_DEPS ...])
#     One library per module folder: static with sources, header-only without.
#
#   zv_tests(<target> SOURCES a_test.cpp ... [DEPS ...] [LABELS ...] [TIMEOUT seconds] [NAMESPACE]
#            [WHOLE] [SERIAL])
#     One GoogleTest binary per module, each case registered with CTest and labelled with its
#     program ("zuvand", "client-services", or the shared layer "platform" or "testing"), so
#     `ctest -L zuvand` runs one program's tests. NAMESPACE runs every case through
#     scripts/in-namespace (root, private mount namespace, tmpfs on /Library and /var/tmp) for
#     tests that need programs at their real installed paths, and labels it "root" as well.
#     WHOLE also registers <target>.EveryCasePassesInOneRun, the binary run whole in one process
#     (and one namespace), as a developer runs it: a case that leaks state into the next fails it.
#     SERIAL runs each case with no other test at the same time, for cases that act on the whole
#     machine (the kernel's process events, a flood of execs) and see every other test's doing.
#
#   zv_discover_tests(<target> [TIMEOUT seconds] [TEST_SUFFIX suffix] [PROPERTIES ...])
#     Registers each case of a GoogleTest binary with CTest under a stable name (its suite's name
#     generator, never a printed value) and a time limit grown by the build's time scale (120 s
#     unless given); zv_tests uses it, and a binary built by hand (one run again in other time
#     zones, one run through an emulator of its own) registers through it too.
#
#   zv_program(<target> SOURCES ... [DEPS ...])
#     A program (a tool, a test peer); its own folder is its include folder.
#
#   zv_benchmark(<target> SOURCES ... [DEPS ...])
#     A Google Benchmark program; built with everything, never run by CTest.
#
#   zv_fuzz(<name> SOURCES fuzz/x.cpp ... [DEPS ...] CORPUS fuzz/corpus/<name>)
#     A fuzz target (a file defining LLVMFuzzerTestOneInput) in the module's fuzz/ folder. Every
#     build makes <name>_replay, which runs the target once over each file of its committed
#     corpus (seeds and the reproducers of fixed faults), registered with CTest as
#     Fuzz.<name>. Configured with clang and -DZV_FUZZ=ON, the build also makes <name>, the
#     libFuzzer program that scripts/fuzz runs. Both link zv_testing_fuzz (testing/fuzz/FuzzCheck.h);
#     a target may define LLVMFuzzerInitialize, which the replay calls as the engine does.

macro(zv_program_root folder)
  set(ZV_INCLUDE_ROOT "${folder}")
endmacro()

# Links the calling folder at its path below the include root into <target>'s include folder.
function(_zv_include_folder target scope)
  if(NOT ZV_INCLUDE_ROOT)
    message(FATAL_ERROR "${target}: no zv_program_root() above ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(RELATIVE_PATH relative "${ZV_INCLUDE_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(relative MATCHES "^\\.\\.")
    message(FATAL_ERROR "${target}: ${CMAKE_CURRENT_SOURCE_DIR} lies outside ${ZV_INCLUDE_ROOT}")
  endif()
  set(include_dir "${CMAKE_BINARY_DIR}/include/${target}")
  get_filename_component(parent "${include_dir}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${include_dir}/${relative}" SYMBOLIC)
  target_include_directories(${target} ${scope} "${include_dir}")
endfunction()

# Labels the calling folder's tests with the program (or shared layer) it belongs to, the first
# folder below the top. The label goes on the folder, whose labels CTest gives every test in it:
# the discovery script flattens a list-valued test property, so a test takes one label itself.
function(_zv_label_with_program)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" program "${relative}")
  get_property(labels DIRECTORY PROPERTY LABELS)
  if(NOT program IN_LIST labels)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${program})
  endif()
endfunction()

function(zv_module target)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(M_SOURCES)
    add_library(${target} STATIC ${M_SOURCES})
    _zv_include_folder(${target} PUBLIC)
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    _zv_include_folder(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

function(zv_discover_tests target)
  cmake_parse_arguments(D "" "TIMEOUT;TEST_SUFFIX" "PROPERTIES" ${ARGN})
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 120)
  endif()
  math(EXPR D_TIMEOUT "${D_TIMEOUT} * ${ZV_TEST_TIME_SCALE}")
  set(suffix)
  if(D_TEST_SUFFIX)
    set(suffix TEST_SUFFIX "${D_TEST_SUFFIX}")
  endif()
  # A parameterised case is named by its suite's name generator, never by the printed value
  # (which for a record is its raw bytes, pointers included, and so changes with every build).
  gtest_discover_tests(${target}
    ${suffix}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${D_TIMEOUT} ${D_PROPERTIES})
endfunction()

function(zv_tests target)
  cmake_parse_arguments(T "NAMESPACE;WHOLE;SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${target} ${T_SOURCES})
  _zv_include_folder(${target} PRIVATE)
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  _zv_label_with_program()
  if(T_NAMESPACE)
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/in-namespace")
    list(APPEND T_LABELS root)
  endif()
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "zv_tests(${target}): one label of its own at most (${T_LABELS})")
  endif()
  set(label_properties)
  if(T_LABELS)
    set(label_properties LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND label_properties RUN_SERIAL TRUE)
  endif()
  zv_discover_tests(${target} TIMEOUT ${T_TIMEOUT} PROPERTIES ${label_properties})
  if(T_WHOLE)
    math(EXPR whole_timeout "${T_TIMEOUT} * ${ZV_TEST_TIME_SCALE}")
    set(runner "")
    if(T_NAMESPACE)
      set(runner "${PROJECT_SOURCE_DIR}/scripts/in-namespace")
    endif()
    add_test(NAME ${target}.EveryCasePassesInOneRun COMMAND ${runner} $<TARGET_FILE:${target}>)
    set_tests_properties(${target}.EveryCasePassesInOneRun PROPERTIES
      TIMEOUT ${whole_timeout} LABELS "${T_LABELS}")
  endif()
endfunction()

function(zv_program target)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  _zv_include_folder(${target} PRIVATE)
  target_link_libraries(${target} PRIVATE ${P_DEPS})
endfunction()

function(zv_benchmark target)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${B_SOURCES})
  _zv_include_folder(${target} PRIVATE)
  target_link_libraries(${target} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

function(zv_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT F_CORPUS OR NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS}")
    message(FATAL_ERROR "zv_fuzz(${name}): CORPUS must name a committed folder of inputs")
  endif()
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS}")
  add_executable(${name}_replay ${F_SOURCES})
  _zv_include_folder(${name}_replay PRIVATE)
  target_link_libraries(${name}_replay PRIVATE ${F_DEPS} zv_testing_fuzz zv_fuzz_replay)
  add_test(NAME Fuzz.${name} COMMAND ${name}_replay "${corpus}")
  _zv_label_with_program()
  set_tests_properties(Fuzz.${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
  if(ZV_FUZZ)
    add_executable(${name} ${F_SOURCES})
    _zv_include_folder(${name} PRIVATE)
    target_link_libraries(${name} PRIVATE ${F_DEPS} zv_testing_fuzz)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # One "<name> <program> <corpus>" line per target, tab-separated, for scripts/fuzz.
    set_property(GLOBAL APPEND PROPERTY ZV_FUZZ_TARGETS "${name}\t$<TARGET_FILE:${name}>\t${corpus}")
  endif()
endfunction()
