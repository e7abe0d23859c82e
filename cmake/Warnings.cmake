# Project-wide warning flags; -Werror is switched on in CI.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
# GCC 12 at -O2 takes a range inserted into a vector of a few bytes for an
# overrun of it (-Warray-bounds); tests build such byte strings with cat() of
# tests/support/rig/Bytes.h, which sizes the result once.
if(ROZIR_WERROR)
  add_compile_options(-Werror)
endif()
