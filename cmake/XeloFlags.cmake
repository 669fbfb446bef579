# Shared compile options for every target of the project.
add_library(xelo_flags INTERFACE)
target_compile_options(xelo_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
target_compile_definitions(xelo_flags INTERFACE QT_NO_CAST_FROM_BYTEARRAY)
if(XELO_TSAN)
  target_compile_options(xelo_flags INTERFACE -fsanitize=thread -g -O1)
  target_link_options(xelo_flags INTERFACE -fsanitize=thread)
endif()
