# Project-wide helpers: every library, test, benchmark and fuzz target goes through these,
# so warnings, sanitizers and test registration are set in one place.
include(GoogleTest)

get_filename_component(WELM_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# -Wsuggest-override: every override says so, so that one whose name or signature drifts from
# the base class's fails to compile instead of quietly falling back to the base's answer.
set(WELM_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wsuggest-override)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND WELM_WARNINGS -Wshadow=local)
endif()
if(WELM_WERROR)
    list(APPEND WELM_WARNINGS -Werror)
endif()

# A fuzz build instruments every library for coverage, so fuzzers can link them normally.
# clang 14 cannot emit the function-type check inside coroutines ("Cannot represent a difference
# across sections"), so that one check is left out of the fuzz build.
if(WELM_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(WELM_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Headers are included from the root of their tree: "model/records.h" for the program,
# "runtime_identity/unix.h" for the platform layer.
function(_welm_include_root out_var)
    file(RELATIVE_PATH rel ${WELM_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
    if(rel MATCHES "^platform/")
        set(${out_var} ${WELM_ROOT}/platform PARENT_SCOPE)
    elseif(rel MATCHES "^apps/chat/")
        set(${out_var} ${WELM_ROOT}/apps/chat/src PARENT_SCOPE)
    else()
        set(${out_var} ${WELM_ROOT} PARENT_SCOPE)
    endif()
endfunction()

# welm_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A library without sources becomes an INTERFACE (header-only) target.
function(welm_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    _welm_include_root(root)
    if(ARG_SOURCES)
        add_library(${name} STATIC ${ARG_SOURCES})
        target_include_directories(${name} PUBLIC ${root})
        target_compile_options(${name} PRIVATE ${WELM_WARNINGS})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${root})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# welm_test(name SOURCES ... [DEPS ...] [ENV ...] [WRAPPER command ...] [LABELS ...] [TIMEOUT s])
# WRAPPER runs each test through a command that takes the test program and its arguments (for
# example a script that provides a private session bus); not together with ENV.
function(welm_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ENV;WRAPPER;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${WELM_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # The sanitizers slow the heavier tests several times over, more so on a busy machine.
    if(WELM_SANITIZE)
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
    endif()
    # Test discovery flattens property lists, so the environment travels as a launcher instead.
    if(ARG_ENV)
        set_target_properties(${name} PROPERTIES
            CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ARG_ENV}")
    elseif(ARG_WRAPPER)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_WRAPPER}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# welm_benchmark(name SOURCES ... [DEPS ...]); built only with WELM_BENCHMARKS, never run by ctest.
# The target welm_benchmarks builds them all (scripts/bench.sh --programs).
function(welm_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    if(NOT WELM_BENCHMARKS)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${WELM_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    if(NOT TARGET welm_benchmarks)
        add_custom_target(welm_benchmarks)
    endif()
    add_dependencies(welm_benchmarks ${name})
endfunction()

# welm_fuzzer(name SOURCES ... [DEPS ...] CORPUS dir [SECONDS n] [ARGS libfuzzer-flag ...])
# Built only with WELM_FUZZ (clang). Registered as a ctest that runs the fuzzer for a bounded
# time over its committed seed corpus (copied, so the committed one never grows).
function(welm_fuzzer name)
    cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;DEPS;ARGS" ${ARGN})
    if(NOT WELM_FUZZ)
        return()
    endif()
    if(NOT ARG_SECONDS)
        set(ARG_SECONDS 20)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${WELM_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    add_test(NAME fuzz.${name}
        COMMAND ${CMAKE_COMMAND} -E env bash ${WELM_ROOT}/scripts/run-fuzzer.sh
                $<TARGET_FILE:${name}> ${ARG_CORPUS} ${work} ${ARG_SECONDS} ${ARG_ARGS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# Adds every direct subdirectory of the current source dir that has a CMakeLists.txt.
function(welm_add_subdirectories)
    file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
