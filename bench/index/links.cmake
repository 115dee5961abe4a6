set(_links velari_index)
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/index/hnsw_bench.cpp")
  # hnswlib is a benchmark baseline only, compiled as its users build it.
  set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/index/hnsw_bench.cpp" PROPERTIES COMPILE_OPTIONS "-march=native")
endif()
