# Compiler flags, ccache, sanitizers and Ninja job pools.

find_program(VELARI_CCACHE ccache)
if(VELARI_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${VELARI_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${VELARI_CCACHE}")
endif()

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Inline storage in the type-erased holders trips this false positive in g++ 12.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()

if(VELARI_SANITIZE)
  string(REPLACE "," ";" _velari_sanitizers "${VELARI_SANITIZE}")
  # GCC's "undefined" leaves out out-of-range float-to-integer conversions: check them too.
  # Division by zero stays unchecked: IEEE division by zero is intended.
  if("undefined" IN_LIST _velari_sanitizers AND NOT "float-cast-overflow" IN_LIST _velari_sanitizers)
    list(APPEND _velari_sanitizers float-cast-overflow)
  endif()
  foreach(_s IN LISTS _velari_sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_definitions(VELARI_ASSERTIONS=1)
endif()
if(VELARI_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz targets link the fuzzer's main.
  # Stop at the first undefined-behaviour finding, as the sanitizer tree does: a finding that
  # only prints would let the fuzz run pass.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VELARI_ASSERTIONS=1)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(VELARI_ASSERTIONS=1)
endif()

# The machine has less memory per core than heavy template units need at full
# parallelism: size the compile pool to memory and keep links few.
cmake_host_system_information(RESULT _velari_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT _velari_cores QUERY NUMBER_OF_LOGICAL_CORES)
math(EXPR _velari_compile_jobs "${_velari_mem_mib} / 1100")
if(_velari_compile_jobs GREATER _velari_cores)
  set(_velari_compile_jobs ${_velari_cores})
endif()
if(_velari_compile_jobs LESS 2)
  set(_velari_compile_jobs 2)
endif()
set(VELARI_COMPILE_JOBS ${_velari_compile_jobs} CACHE STRING "Parallel compile jobs")
set(VELARI_LINK_JOBS 6 CACHE STRING "Parallel link jobs")
set_property(GLOBAL PROPERTY JOB_POOLS velari_compile=${VELARI_COMPILE_JOBS} velari_link=${VELARI_LINK_JOBS})
set(CMAKE_JOB_POOL_COMPILE velari_compile)
set(CMAKE_JOB_POOL_LINK velari_link)
