# Controller link figures: poll throughput in process; the monitor's processor time
# and the crash test are scripts (see README.md).
if(benchmark_FOUND)
  add_executable(bench_poll_throughput ${CMAKE_CURRENT_LIST_DIR}/bench_poll_throughput.cpp)
  target_link_libraries(bench_poll_throughput PRIVATE vaskcore racksim benchmark::benchmark)
  add_executable(bench_watch ${CMAKE_CURRENT_LIST_DIR}/bench_watch.cpp)
  target_link_libraries(bench_watch PRIVATE vaskcore racksim benchmark::benchmark)
endif()
# Poller to viewer lag; plain output, so it is built without Google Benchmark too.
add_executable(bench_viewerlag ${CMAKE_CURRENT_LIST_DIR}/bench_viewerlag.cpp)
target_link_libraries(bench_viewerlag PRIVATE vaskcore racksim vasksimracks vasktestsupport)
