# Warnings every target of ours builds with; third-party headers are included
# as system headers, so these apply to our code only.
add_library(vq2_warnings INTERFACE)
target_compile_options(vq2_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wimplicit-fallthrough)
if(VQ2_WERROR)
  target_compile_options(vq2_warnings INTERFACE -Werror)
endif()
