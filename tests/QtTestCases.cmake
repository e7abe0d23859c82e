# Lists the cases of a Qt Test program for ctest: run after the program is linked,
#   cmake -D EXECUTABLE=<program> -D OUTPUT=<file> [-D ENVIRONMENT=<NAME=VALUE>]
#         [-D ENVIRONMENT_MODIFICATION=<NAME=set:VALUE>] [-D "ARGUMENTS=<arg> ..."]
#         [-D SKIP_RETURN_CODE=<code>] -P QtTestCases.cmake
# it asks the program for its functions and data rows (-datatags) and writes one
# rozir_test_case(<suffix> <function>[:<row>]) a function, or a row of a function
# with data, into OUTPUT, which ctest reads from the program's folder with what
# each entry gets (rozir_test_cases in tests/CMakeLists.txt). A function or
# row added to the program thus gets its entry at the next build; nothing lists
# them by hand.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/TestCaseListing.cmake")

rozir_list_cases(lines rc "" -datatags)
# A program that cannot run its cases here says so by SKIP_RETURN_CODE: one entry
# runs them all, and reports itself skipped the same way.
if(NOT rc EQUAL 0)
  file(WRITE "${OUTPUT}" "# Written by QtTestCases.cmake: ${EXECUTABLE} cannot list its cases here.\n"
    "rozir_test_case(all \"\")\n")
  return()
endif()
set(body "")
set(suffixes "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<class> <function>" or "<class> <function> <row>"; a row's tag may hold spaces.
  if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]* ([A-Za-z_][A-Za-z0-9_]*)( (.+))?$")
    message(FATAL_ERROR "${EXECUTABLE} -datatags: cannot read the line \"${line}\"")
  endif()
  set(case "${CMAKE_MATCH_1}")
  set(row "${CMAKE_MATCH_3}")
  if(row MATCHES "(^| )__global__ ")
    message(FATAL_ERROR "${EXECUTABLE}: rows of initTestCase_data are not split into entries; "
      "give the rows to the functions instead")
  endif()
  if(NOT row STREQUAL "")
    set(case "${case}:${row}")
  endif()
  # The entry's name: the case with every run of other characters made one "_".
  string(REGEX REPLACE "[^A-Za-z0-9_]+" "_" suffix "${case}")
  if(suffix IN_LIST suffixes)
    message(FATAL_ERROR "${EXECUTABLE}: two cases would both be the entry ..._${suffix}; rename a row")
  endif()
  list(APPEND suffixes "${suffix}")
  string(APPEND body "rozir_test_case([==[${suffix}]==] [==[${case}]==])\n")
endforeach()
if(NOT suffixes)
  message(FATAL_ERROR "${EXECUTABLE} -datatags listed no test function")
endif()

file(WRITE "${OUTPUT}" "# Written by QtTestCases.cmake from ${EXECUTABLE} -datatags.\n${body}")
