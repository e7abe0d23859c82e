# Lists the tests of a GoogleTest program for ctest: run after the program is
# linked,
#   cmake -D EXECUTABLE=<program> -D OUTPUT=<file> -D FILTER=<pattern>
#         [-D ENVIRONMENT_MODIFICATION=<NAME=set:VALUE>] [-D "ARGUMENTS=<arg> ..."]
#         -P GTestCases.cmake
# it asks the program for its tests that match FILTER (--gtest_list_tests) and
# writes one rozir_test_case(<suite>.<test> <suite>.<test>) a test into OUTPUT,
# which ctest reads from the program's folder with what each entry gets
# (rozir_test_cases in tests/CMakeLists.txt). A test added to the program thus
# gets its entry at the next build; nothing lists them by hand.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/TestCaseListing.cmake")

# "<suite>." and then "  <test>", either followed by "  # <type or parameter>",
# which does not name the entry, after gtest_main's greeting.
rozir_list_cases(lines rc "  #[^\n]*|Running main\\(\\) from [^\n]*" --gtest_list_tests "--gtest_filter=${FILTER}")
set(body "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    string(APPEND body "rozir_test_case([==[${suite}.${CMAKE_MATCH_1}]==] [==[${suite}.${CMAKE_MATCH_1}]==])\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests: cannot read the line \"${line}\"")
  endif()
endforeach()
if(body STREQUAL "")
  message(FATAL_ERROR "${EXECUTABLE} lists no test that matches ${FILTER}")
endif()

file(WRITE "${OUTPUT}" "# Written by GTestCases.cmake from ${EXECUTABLE} --gtest_list_tests.\n${body}")
