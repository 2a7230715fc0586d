# Common compile settings and helpers shared by every target.

# GCC 12 reports every member a C++20 designated initializer leaves to its
# default; leaving them is what designated initializers are for.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -Werror=format-security -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Narrow literals are Windows-1251 bytes, like the programs' own texts.
  # clang accepts only UTF-8 here; the fuzz build (clang) keeps UTF-8
  # literals, which does not change what the fuzzers check.
  add_compile_options(-fexec-charset=CP1251)
endif()

if(QUENBY_SANITIZE)
  # ./test.sh's build: a warning fails it, so the tree stays warning-free.
  add_compile_options(-Werror)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a program with AddressSanitizer: the TSan
# build is a build of its own (scripts/run-tsan.sh).
if(QUENBY_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QUENBY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUENBY_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Modules refuse undefined symbols, except in the fuzz build, where clang
# leaves the sanitizer runtime to the executables (the fuzzers link the
# object libraries, not the modules).
if(QUENBY_FUZZ)
  set(QUENBY_MODULE_NO_UNDEFINED "")
else()
  set(QUENBY_MODULE_NO_UNDEFINED -Wl,--no-undefined)
endif()

# quenby_tests(NAME DIR [KEEP_TLS_ROOTS] LIBS...): one test program per
# folder. Files named *_test.cpp are unit tests; *_peer_test.cpp need an
# outside program, *_e2e_test.cpp run whole workflows, *_gui_test.cpp need a
# display. In the sanitized build the leak check leaves thread-local blocks
# out of its roots (platform/testing/lsan_without_tls.cpp) unless
# KEEP_TLS_ROOTS is given: the SASL and TLS tests need them to see what the
# dynamic loader keeps for the modules they load.
function(quenby_tests name dir)
  if(NOT QUENBY_TESTS)
    return()
  endif()
  cmake_parse_arguments(QT "KEEP_TLS_ROOTS" "" "" ${ARGN})
  set(libs ${QT_UNPARSED_ARGUMENTS})
  file(GLOB all_tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(kind unit peer e2e gui)
    set(srcs "")
    foreach(f IN LISTS all_tests)
      get_filename_component(base ${f} NAME)
      if(base MATCHES "_(peer|e2e|gui)_test\\.cpp$")
        set(k ${CMAKE_MATCH_1})
      else()
        set(k unit)
      endif()
      if(k STREQUAL kind)
        list(APPEND srcs ${f})
      endif()
    endforeach()
    if(srcs)
      if(kind STREQUAL unit)
        set(target ${name}_tests)
      else()
        set(target ${name}_${kind}_tests)
      endif()
      if(kind STREQUAL gui AND NOT TARGET quenby_gui_testing)
        continue()  # no Qt in this build
      endif()
      add_executable(${target} ${srcs})
      if(kind STREQUAL gui)
        # GUI programs get a main that makes the QApplication and run
        # offscreen (common/testing/gui_test_main.cpp).
        target_link_libraries(${target} PRIVATE ${libs} quenby_testing quenby_gui_testing GTest::gmock Threads::Threads)
      else()
        target_link_libraries(${target} PRIVATE ${libs} quenby_testing GTest::gtest_main GTest::gmock Threads::Threads)
      endif()
      if(QUENBY_SANITIZE AND NOT QT_KEEP_TLS_ROOTS)
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/testing/lsan_without_tls.cpp)
      endif()
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      gtest_discover_tests(${target}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${kind} TIMEOUT 600
                   ENVIRONMENT "PELMORA_APP_DIR=${QUENBY_APP_DIR}")
    endif()
  endforeach()
endfunction()

# Sources of a folder, without its tests.
function(quenby_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# quenby_version_note(TARGET "Product description"): embeds the build's
# version note, which platform::read_version_note() finds again in the file.
# The note also names the file the target builds (its original file name).
function(quenby_version_note target description)
  set(in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c.in)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  set(QUENBY_NOTE_DESCRIPTION "${description}")
  set(QUENBY_NOTE_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_note.c.in ${in} @ONLY)
  file(GENERATE OUTPUT ${out} INPUT ${in})
  target_sources(${target} PRIVATE ${out})
endfunction()
