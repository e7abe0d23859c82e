# For the case listers (QtTestCases.cmake, GTestCases.cmake), which get
# EXECUTABLE, ARGUMENTS, ENVIRONMENT (NAME=VALUE), ENVIRONMENT_MODIFICATION
# (NAME=set:VALUE) and SKIP_RETURN_CODE as ctest's entries would.

# The program is asked in the environment its entries run in (the offscreen
# platform; the TSan build's options), so that it starts as it does under ctest.
foreach(entry IN ITEMS "${ENVIRONMENT}" "${ENVIRONMENT_MODIFICATION}")
  # Two tests, not one OR: if() evaluates both, and the second's match would win.
  if(entry MATCHES "^([^=]+)=set:(.*)$")
    set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
  elseif(entry MATCHES "^([^=]+)=(.*)$")
    set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
  endif()
endforeach()

# Runs the program with ARGUMENTS and then <option>...; sets <lines> to what it
# printed, a line each, without what matches <comment> (a regular expression,
# or ""), and <rc> to its exit code. A code other than 0 and SKIP_RETURN_CODE
# fails, and so does a name that a CMake list cannot hold faithfully, rather
# than going missing.
function(rozir_list_cases lines rc comment)
  separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
  execute_process(COMMAND "${EXECUTABLE}" ${arguments} ${ARGN}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE code TIMEOUT 120)
  set(${rc} ${code} PARENT_SCOPE)
  if(NOT "${SKIP_RETURN_CODE}" STREQUAL "" AND code EQUAL "${SKIP_RETURN_CODE}")
    set(${lines} "" PARENT_SCOPE)
    return()
  endif()
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} ${ARGN} failed (${code}):\n${listing}\n${errors}")
  endif()
  if(NOT comment STREQUAL "")
    string(REGEX REPLACE "${comment}" "" listing "${listing}")
  endif()
  if(listing MATCHES "[][;]")
    message(FATAL_ERROR "${EXECUTABLE}: a case's name holds ';', '[' or ']'; rename it:\n${listing}")
  endif()
  string(REPLACE "\n" ";" listing "${listing}")
  set(${lines} "${listing}" PARENT_SCOPE)
endfunction()
