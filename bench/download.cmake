# A download of card records to simulated racks against the protocol's own waits.
if(benchmark_FOUND)
  add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/bench_download.cpp)
  target_link_libraries(bench_download PRIVATE vaskcore vasksimracks racksim benchmark::benchmark)
endif()
