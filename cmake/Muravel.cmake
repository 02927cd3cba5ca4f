# Build rules shared by every module.
#
# Every deliverable and every platform layer lands in the application folder build/app/, so the
# whole system runs from the build tree. Shared objects hide everything they do not export, bind
# their own calls to themselves (-Bsymbolic) and find their siblings through RUNPATH=$ORIGIN.

set(MURAVEL_APP_DIR ${CMAKE_BINARY_DIR}/app)
set(MURAVEL_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
file(MAKE_DIRECTORY ${MURAVEL_APP_DIR} ${MURAVEL_TEST_DIR})

set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_SKIP_BUILD_RPATH OFF)

add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(MURAVEL_WERROR)
  add_compile_options(-Werror)
endif()
add_link_options(-Wl,--enable-new-dtags)

# In the fuzz build every library carries coverage instrumentation, so a fuzz target that links
# a library (rather than compiling its sources) still sees which paths an input reached.
if(MURAVEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(MURAVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(MURAVEL_SANITIZED=1)
endif()

# muravel_library(TARGET FILE <name on disk> [SOURCES ...] [LIBS ...] [PRIVATE_LIBS ...])
# A shared object of the system. FILE is its name on disk and its SONAME (a deliverable keeps its
# Windows file name, for example muracore.dll; a platform layer is libmv<layer>.so).
function(muravel_library target)
  cmake_parse_arguments(ARG "" "FILE" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${ARG_FILE}
    LIBRARY_OUTPUT_DIRECTORY ${MURAVEL_APP_DIR}
    BUILD_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  # A platform layer keeps process-wide state (its threads, its connection, its caches): once in
  # a process it stays, even when the module that brought it in (a hook module, a plug-in) goes.
  if(ARG_FILE MATCHES "^libmv")
    target_link_options(${target} PRIVATE -Wl,-z,nodelete)
  endif()
  # clang links the sanitizer runtime into programs only, so a sanitized library has undefined
  # runtime symbols by design; elsewhere every symbol must resolve at link time.
  if(NOT MURAVEL_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# muravel_plugin(TARGET FILE <name> ...): a library that is loaded at run time with RTLD_LOCAL.
# -fno-gnu-unique keeps unloading real: a STB_GNU_UNIQUE symbol would pin the object in memory.
function(muravel_plugin target)
  muravel_library(${target} ${ARGN})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()

# muravel_program(TARGET FILE <name on disk> SOURCES ... LIBS ...): a program in build/app/.
function(muravel_program target)
  cmake_parse_arguments(ARG "" "FILE" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_FILE}
    RUNTIME_OUTPUT_DIRECTORY ${MURAVEL_APP_DIR}
    BUILD_RPATH "$ORIGIN")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()

# muravel_test(TARGET LABELS <module> [display] SOURCES ... LIBS ... [TIMEOUT s] [SERIAL])
# A GoogleTest program; each of its tests becomes a CTest test carrying the labels, so one
# module runs alone with `ctest -L NAME`. Tests that need an X display carry the label display.
# SERIAL: the tests run alone (they cover the shared test display, read it back, move the
# pointer or restart the compositor).
include(GoogleTest)
function(muravel_test target)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${MURAVEL_TEST_DIR}
    BUILD_RPATH "${MURAVEL_APP_DIR}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    MURAVEL_APP_DIR="${MURAVEL_APP_DIR}" MURAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${target}_discovered
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "MURAVEL_APP_DIR=${MURAVEL_APP_DIR}")
  # Labels are set after discovery: passed through gtest_discover_tests, a list of several
  # labels is flattened into the property list and every label after the first is lost.
  set(serial "")
  if(ARG_SERIAL)
    set(serial " RUN_SERIAL TRUE")
  endif()
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${label_file}
    "if(${target}_discovered)\n"
    "  set_tests_properties(\${${target}_discovered} PROPERTIES LABELS \"${ARG_LABELS}\"${serial})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# muravel_fuzz(TARGET LABEL <module> SOURCES ... LIBS ... [DEFINITIONS ...]
#              SEED_SOURCES ... [SEED_LIBS ...])
# A libFuzzer target, built only with MURAVEL_FUZZ (clang). Its seed writer TARGET_seeds is
# built from SEED_SOURCES: one of our own writers, called with the corpus folder to fill. Under
# CTest the target runs for a fixed budget (MURAVEL_FUZZ_SECONDS) from those seeds; by hand it
# runs as long as one likes.
set(MURAVEL_FUZZ_SECONDS 30 CACHE STRING "Seconds each fuzz target runs under CTest")
function(muravel_fuzz target)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;DEFINITIONS;SEED_SOURCES;SEED_LIBS" ${ARGN})
  if(NOT MURAVEL_FUZZ)
    return()
  endif()
  set(seeds ${target}_seeds)
  add_executable(${seeds} ${ARG_SEED_SOURCES})
  add_executable(${target} ${ARG_SOURCES})
  foreach(program ${target} ${seeds})
    set_target_properties(${program} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
      BUILD_RPATH "${MURAVEL_APP_DIR}")
    target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
  endforeach()
  target_link_libraries(${seeds} PRIVATE ${ARG_SEED_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${target} PRIVATE MURAVEL_FUZZING=1 ${ARG_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  add_dependencies(${target} ${seeds})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${target}-corpus)
  add_test(NAME fuzz.${target}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-fuzz $<TARGET_FILE:${target}> ${corpus}
            ${MURAVEL_FUZZ_SECONDS} $<TARGET_FILE:${seeds}>)
  set_tests_properties(fuzz.${target} PROPERTIES
    LABELS "fuzz;${ARG_LABEL}" TIMEOUT 600)
endfunction()
