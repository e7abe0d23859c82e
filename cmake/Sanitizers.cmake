if(ROZIR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ROZIR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang instruments what GCC leaves unseen (a struct passed by value is
    # copied with plain moves there), but clang 14's own runtime fails in the
    # child of the clone() QProcess starts programs with. The instrumentation
    # calls are the same, so the programs run on GCC's runtime, which handles it.
    execute_process(COMMAND gcc -print-file-name=libtsan.so OUTPUT_VARIABLE ROZIR_TSAN_RUNTIME
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND gcc -print-file-name=libtsan_preinit.o OUTPUT_VARIABLE ROZIR_TSAN_PREINIT
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${ROZIR_TSAN_RUNTIME}" OR NOT EXISTS "${ROZIR_TSAN_RUNTIME}"
       OR NOT EXISTS "${ROZIR_TSAN_PREINIT}")
      message(FATAL_ERROR "The TSan build needs GCC's thread sanitizer runtime (libtsan.so)")
    endif()
    # As GCC links it: the runtime first of the program's libraries (before the
    # C library, right after a preloaded one such as tests/hid's), started from
    # the pre-initialisers before any library's constructor runs.
    add_link_options(-fsanitize=thread -fno-sanitize-link-runtime ${ROZIR_TSAN_PREINIT}
      -Wl,--push-state,--no-as-needed ${ROZIR_TSAN_RUNTIME} -Wl,--pop-state)
  else()
    add_link_options(-fsanitize=thread)
  endif()
elseif(NOT ROZIR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ROZIR_SANITIZE must be empty, 'address' or 'thread'")
endif()
