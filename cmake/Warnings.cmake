# Project-wide warning flags; -Werror is switched on in CI.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(ROZIR_WERROR)
  add_compile_options(-Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports bounds and string-op overflows inside std::vector's own
    # inlined copies at -O2 that cannot happen; they stay visible as warnings.
    add_compile_options(-Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread)
  endif()
endif()
