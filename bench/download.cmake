# A download of card records to simulated racks against the protocol's own waits.
if(benchmark_FOUND)
  add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/bench_download.cpp)
  target_link_libraries(bench_download PRIVATE vaskcore vasksimracks racksim benchmark::benchmark)
endif()
# A full download to 16 racks, one after the other and in parallel.
add_executable(bench_full_download ${CMAKE_CURRENT_LIST_DIR}/bench_full_download.cpp)
target_link_libraries(bench_full_download PRIVATE vaskcore vasksimracks racksim)
