# Our own code builds without warnings; they become errors only where asked for
# (scripts/test.sh turns SARVIK_WERROR on), so a user's build never stops on a new compiler's
# new warning.
option(SARVIK_WERROR "Treat compiler warnings in our own code as errors" OFF)
set(SARVIK_WARNINGS -Wall -Wextra)
if(SARVIK_WERROR)
  list(APPEND SARVIK_WARNINGS -Werror)
endif()
# GCC 12 reports the inlined internals of std::string and std::filesystem::path as out of
# bounds, overflowing or overlapping (false positives of that release, GCC bugs 105329 and
# 105651); later releases do not.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND SARVIK_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
endif()

# Unity builds: the files of a subsystem library or a test suite are compiled in batches (one
# compiler run per batch of SARVIK_UNITY_BATCH files), which saves most of the per-file cost of
# the shared headers.
# A batch merges the anonymous namespaces of its files, so file-local helpers need names that
# do not clash with those of their neighbours. -DSARVIK_UNITY=OFF compiles every file alone
# (for debugging one file, or when a new clash needs to be found).
option(SARVIK_UNITY "Compile the libraries and test suites in batches of files" ON)
set(SARVIK_UNITY_BATCH 8 CACHE STRING "Files per unity batch")

# sarvik_unity(TARGET): compiles TARGET in unity batches when SARVIK_UNITY is on. GCC takes a
# class of a batched .cpp for one of a header and warns about its anonymous-namespace members
# (-Wsubobject-linkage), which only matters for real headers.
function(sarvik_unity target)
  if(SARVIK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SARVIK_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# sarvik_subsystem(NAME [DIR folder] [DEPS other...] [NO_UNITY]) builds src/DIR/*.cpp (DIR
# defaults to NAME) into the static library sarvik_NAME, in unity batches unless NO_UNITY. A
# subsystem with no sources yet becomes an interface library, so the dependency graph can be
# declared up front.
function(sarvik_subsystem name)
  cmake_parse_arguments(ARG "NO_UNITY" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${ARG_DIR}/*.cpp")
  set(target sarvik_${name})
  set(deps "")
  foreach(dep IN LISTS ARG_DEPS)
    list(APPEND deps sarvik_${dep})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_compile_options(${target} PRIVATE ${SARVIK_WARNINGS})
    set(win32_sources ${sources})
    list(FILTER win32_sources INCLUDE REGEX "_win32\\.cpp$")
    if(NOT ARG_NO_UNITY)
      sarvik_unity(${target})
      # The Windows-only files are compiled alone: they cannot be built together here to prove
      # their file-local helpers apart.
      set_source_files_properties(${win32_sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    # Elsewhere they are empty: loading the precompiled headers would be their whole cost.
    if(NOT WIN32)
      set_source_files_properties(${win32_sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    target_link_libraries(${target} PUBLIC ${deps} sarvik_thirdparty)
    target_compile_definitions(${target} PRIVATE
      SARVIK_SOURCE_DATA_DIR="${SARVIK_SOURCE_DATA_DIR}"
      SARVIK_INSTALL_DATA_DIR="${SARVIK_INSTALL_DATA_DIR}")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${deps} sarvik_thirdparty)
  endif()
endfunction()

# sarvik_test_suite(NAME LIBS ...) builds tests/NAME/*.cpp into one GoogleTest binary.
function(sarvik_test_suite name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${SARVIK_WARNINGS})
  sarvik_unity(${target})
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} sarvik_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    SARVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SARVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Value-parameterised tests are named by their index (Suite/Test.Case/0), not by a print of
  # the value: names stay free of spaces and addresses, so ctest can keep their times.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS "${name};${ARG_LABELS}")
endfunction()
