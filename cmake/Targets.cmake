# Project-wide compile settings and the helpers every library uses.
add_library(bc_options INTERFACE)
# -Wsubobject-linkage: in a unity build every file is an included one, and GCC then warns of each
# file-private type held in another.
target_compile_options(bc_options INTERFACE
  -Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result -Werror=return-type
  $<$<CXX_COMPILER_ID:GNU>:-fdiagnostics-color=auto> $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
# g++ 12 misreads the frame allocator of Asio's awaitables as a mismatched new and delete (a known
# false positive), in every file that awaits: silenced once here, for that compiler only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(bc_options INTERFACE -Wno-mismatched-new-delete)
endif()
# A unity object of the desktop takes up to 2.5 GB to compile: as many compiles run at once as the
# memory holds, whatever -j asks.
cmake_host_system_information(RESULT BC_MEMORY_MB QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR BC_COMPILE_JOBS "${BC_MEMORY_MB} / 2560")
if(BC_COMPILE_JOBS LESS 1)
  set(BC_COMPILE_JOBS 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS bc_compile=${BC_COMPILE_JOBS})
set(CMAKE_JOB_POOL_COMPILE bc_compile)
# Asio keeps two freed blocks of each kind per thread for reuse; a task whose command answers at
# once has three coroutine frames alive together, so two left one allocated anew per call.
# Every target that includes Asio takes this one value: the kept blocks are part of Asio's
# per-thread state.
target_compile_definitions(bc_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_REGEX BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=4)
target_include_directories(bc_options INTERFACE "${PROJECT_SOURCE_DIR}/libs")
# lld links the desktop's test programs in a second or two where ld.bfd takes about twenty.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld BC_HAVE_LLD)
if(BC_HAVE_LLD)
  target_link_options(bc_options INTERFACE -fuse-ld=lld)
endif()

if(BC_SANITIZE)
  target_compile_options(bc_options INTERFACE -fsanitize=${BC_SANITIZE} -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(bc_options INTERFACE -fsanitize=${BC_SANITIZE})
endif()
if(BC_FUZZ)
  # The fuzz targets link -fsanitize=fuzzer themselves; everything else gets the coverage hooks.
  target_compile_options(bc_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(bc_options INTERFACE -fsanitize=address,undefined)
endif()

# Every unit-test executable joins this target so sanitizer builds can build only them.
add_custom_target(unit_tests)
# Unit-test executables marked TSAN also run under ThreadSanitizer (make test-tsan): they join
# this target and their tests carry the label tsan as well as unit.
add_custom_target(tsan_tests)

# Tests that start a browser (labels chromium and e2e) each hold one of these slots, so that a busy
# machine runs a few browsers at a time instead of starving every one of them. ctest reads the
# file through CTEST_RESOURCE_SPEC_FILE, which the top-level test file records.
set(BC_BROWSER_TEST_SLOTS 2 CACHE STRING "Tests that start a browser which ctest runs at once")
set(CTEST_RESOURCE_SPEC_FILE "${PROJECT_BINARY_DIR}/ctest_resources.json")
file(CONFIGURE OUTPUT "${CTEST_RESOURCE_SPEC_FILE}" CONTENT
  [[{"version": {"major": 1, "minor": 0}, "local": [{"browser": [{"id": "0", "slots": @BC_BROWSER_TEST_SLOTS@}]}]}
]] @ONLY)

# bc_add_library(<target> DIR <dir> [RECURSE] [DEPS ...] [PRIVATE_DEPS ...])
# Sources are the .cpp files under DIR, minus tests/ and the other platforms' folders.
function(bc_add_library target)
  cmake_parse_arguments(A "RECURSE" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${A_DIR}/*.cpp")
  else()
    file(GLOB srcs CONFIGURE_DEPENDS "${A_DIR}/*.cpp")
    file(GLOB posix_srcs CONFIGURE_DEPENDS "${A_DIR}/posix/*.cpp")
    list(APPEND srcs ${posix_srcs})
  endif()
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  list(FILTER srcs EXCLUDE REGEX "/windows/")
  if(NOT srcs)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE bc_options ${A_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_link_libraries(${target} PUBLIC bc_options ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# bc_embed_text(<target> FILE <file> NAMESPACE <ns> SYMBOL <name>)
# Compiles <file> into <target> as `extern const unsigned char <name>Bytes[]` and
# `extern const std::size_t <name>Size` in namespace <ns>.
function(bc_embed_text target)
  cmake_parse_arguments(A "" "FILE;NAMESPACE;SYMBOL" "" ${ARGN})
  get_filename_component(stem "${A_FILE}" NAME_WE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${stem}_data.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${A_FILE} -DOUTPUT=${out} -DNAMESPACE=${A_NAMESPACE} -DSYMBOL=${A_SYMBOL}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
    DEPENDS "${A_FILE}" "${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake"
    COMMENT "Embedding ${stem}")
  target_sources(${target} PRIVATE "${out}")
endfunction()

# bc_add_tests(<name> DIR <dir> [TSAN] [PCH_FROM <target>] DEPS ...)
# <dir>/tests/*_test.cpp -> <name>_unit_tests (label unit);
# *_chromium_test.cpp -> <name>_chromium_tests (label chromium); *_e2e_test.cpp -> label e2e.
# PCH_FROM: the programs reuse that target's precompiled header.
function(bc_add_tests name)
  cmake_parse_arguments(A "TSAN" "DIR;TIMEOUT;PCH_FROM" "DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  file(GLOB all CONFIGURE_DEPENDS "${A_DIR}/tests/*_test.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${A_DIR}/tests/*_support.cpp")
  set(unit ${all})
  list(FILTER unit EXCLUDE REGEX "_(chromium|e2e)_test\\.cpp$")
  set(chromium ${all})
  list(FILTER chromium INCLUDE REGEX "_chromium_test\\.cpp$")
  set(e2e ${all})
  list(FILTER e2e INCLUDE REGEX "_e2e_test\\.cpp$")
  foreach(kind unit chromium e2e)
    if(${kind})
      set(exe ${name}_${kind}_tests)
      add_executable(${exe} ${${kind}} ${support})
      if(kind STREQUAL "e2e")
        # Each end-to-end file keeps its own front-end fixture under the same names.
        set_target_properties(${exe} PROPERTIES UNITY_BUILD OFF)
      endif()
      target_link_libraries(${exe} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      if(A_PCH_FROM)
        target_precompile_headers(${exe} REUSE_FROM ${A_PCH_FROM})
      endif()
      target_compile_definitions(${exe} PRIVATE
        BC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" BC_BINARY_DIR="${PROJECT_BINARY_DIR}")
      set(resources)
      if(NOT kind STREQUAL "unit")
        set(resources RESOURCE_GROUPS browser:1)
      endif()
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${kind} TIMEOUT ${A_TIMEOUT} ${resources})
      if(kind STREQUAL "unit" AND A_TSAN)
        add_dependencies(tsan_tests ${exe})
        # gtest_discover_tests cannot pass a list of labels; this runs after its discovery script
        # and relabels the tests that script listed.
        set(relabel "${CMAKE_CURRENT_BINARY_DIR}/${exe}_tsan_labels.cmake")
        file(WRITE "${relabel}"
          "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"unit;tsan\")\nendif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${relabel}")
      endif()
      if(kind STREQUAL "unit")
        add_dependencies(unit_tests ${exe})
      endif()
    endif()
  endforeach()
endfunction()

# bc_add_bench(<name> SOURCES ... DEPS ...)
function(bc_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  # The benchmarks share a few helpers kept at bench/ itself.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
endfunction()
