# The linker: gold (part of binutils) links the test suites and benchmarks about three times
# faster than GNU ld, with the same rules for the order of static libraries. Used when the
# compiler can link with it; -DSARVIK_LINKER=default keeps the compiler's own choice, and any
# other name (lld, mold) is passed to -fuse-ld= as it is.
set(SARVIK_LINKER "gold" CACHE STRING "Linker for -fuse-ld= (gold, lld, ...), or default")
if(NOT SARVIK_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  string(MAKE_C_IDENTIFIER "SARVIK_LINKS_WITH_${SARVIK_LINKER}" sarvik_linker_check)
  check_linker_flag(CXX "-fuse-ld=${SARVIK_LINKER}" ${sarvik_linker_check})
  if(${sarvik_linker_check})
    add_link_options("-fuse-ld=${SARVIK_LINKER}")
  else()
    message(STATUS "Linker ${SARVIK_LINKER} not usable here: the compiler's default linker is used")
  endif()
endif()
