# Coverage for libFuzzer in the code that the fuzz targets test. Linking
# -fsanitize=fuzzer only instruments the harness files; the libraries under test
# get -fsanitize=fuzzer-no-link here, or libFuzzer would see almost none of their
# branches. Every other program that links them (tests, the wizard) gets the
# coverage hooks' empty defaults from the sanitizer runtime, so the fuzz build
# needs one.
if(ROZIR_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND ROZIR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ROZIR_FUZZ needs a sanitizer build (ROZIR_SANITIZE=address, as in the asan preset)")
endif()

#   rozir_fuzz_instrument(<target>...)
function(rozir_fuzz_instrument)
  if(NOT ROZIR_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()
