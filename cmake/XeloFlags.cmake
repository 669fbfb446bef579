# Shared compile options for every target of the project.
add_library(xelo_flags INTERFACE)
target_compile_options(xelo_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
target_compile_definitions(xelo_flags INTERFACE QT_NO_CAST_FROM_BYTEARRAY)

if(XELO_TSAN AND (XELO_ASAN OR XELO_FUZZ))
  message(FATAL_ERROR "XELO_TSAN cannot be combined with XELO_ASAN or XELO_FUZZ")
endif()
# Under a sanitizer the test programs' own code (XELO_TEST_CODE, set by
# xelo_add_test) builds at -O0: half the compile time of -O1 there, and the
# libraries they test keep -O1.
set(_xelo_sanitizer_opt $<IF:$<BOOL:$<TARGET_PROPERTY:XELO_TEST_CODE>>,-O0,-O1>)
if(XELO_TSAN)
  target_compile_options(xelo_flags INTERFACE -fsanitize=thread -g ${_xelo_sanitizer_opt})
  target_link_options(xelo_flags INTERFACE -fsanitize=thread)
endif()
# Every undefined-behaviour report is fatal, so a test or a fuzz run fails on it.
set(_xelo_asan_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(XELO_ASAN OR XELO_FUZZ)
  # -O1, as ASan advises: exact reports, and a quicker build than -O2.
  target_compile_options(xelo_flags INTERFACE ${_xelo_asan_flags} -g ${_xelo_sanitizer_opt})
  target_link_options(xelo_flags INTERFACE -fsanitize=address,undefined)
endif()
if(XELO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "XELO_FUZZ needs clang (libFuzzer), e.g. -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  # Coverage for the whole core; only the fuzz programs link libFuzzer's main.
  target_compile_options(xelo_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()


# Every library takes its sources this way: all .cpp and .h under its folder,
# main.cpp left to the program that owns it.
function(xelo_glob_sources out dir)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()
