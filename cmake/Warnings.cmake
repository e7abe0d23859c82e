# Project-wide warning flags; -Werror is switched on in CI.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(ROZIR_WERROR)
  add_compile_options(-Werror)
endif()
