# Build settings and warnings as interface targets, so consumers opt in.
add_library(tallowmere_settings INTERFACE)
add_library(tallowmere_warnings INTERFACE)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

target_compile_options(tallowmere_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion
  -Wno-unused-parameter -Wno-missing-field-initializers)
if(TALLOWMERE_WERROR)
  target_compile_options(tallowmere_warnings INTERFACE -Werror)
endif()

if(TALLOWMERE_SANITIZE)
  target_compile_options(tallowmere_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tallowmere_settings INTERFACE -fsanitize=address,undefined)
endif()
if(TALLOWMERE_TSAN)
  target_compile_options(tallowmere_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tallowmere_settings INTERFACE -fsanitize=thread)
endif()
if(TALLOWMERE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TALLOWMERE_FUZZ needs clang (libFuzzer), e.g. -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
  endif()
  # Everything gets libFuzzer's coverage counters; only the harnesses link
  # its main (-fsanitize=fuzzer, fuzz/CMakeLists.txt).
  target_compile_options(tallowmere_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tallowmere_settings INTERFACE -fsanitize=address,undefined)
endif()
