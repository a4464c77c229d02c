# Compile flags shared by every target of the project.
add_library(velkor_flags INTERFACE)
target_compile_options(velkor_flags INTERFACE
  -Wall -Wextra -Wpedantic
  -O3
  -ffp-contract=off
  -fno-fast-math)
if(VELKOR_NATIVE)
  target_compile_options(velkor_flags INTERFACE -march=native)
endif()
if(VELKOR_SANITIZE)
  target_compile_options(velkor_flags INTERFACE -fsanitize=${VELKOR_SANITIZE} -fno-omit-frame-pointer -g)
  target_link_options(velkor_flags INTERFACE -fsanitize=${VELKOR_SANITIZE})
  if(VELKOR_SANITIZE MATCHES "undefined")
    target_compile_options(velkor_flags INTERFACE -fno-sanitize-recover=undefined)
  endif()
endif()
