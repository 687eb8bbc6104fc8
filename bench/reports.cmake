# The query, report and backup figures (bench/README.md, "Query, reports and backup").
add_executable(bench_reports ${CMAKE_CURRENT_LIST_DIR}/bench_reports.cpp)
find_package(SQLite3 REQUIRED)
target_link_libraries(bench_reports PRIVATE vaskreports SQLite::SQLite3)
target_compile_definitions(bench_reports PRIVATE VASKCTL_PATH="$<TARGET_FILE:vaskctl>")
add_dependencies(bench_reports vaskctl)

# The print preview's peak memory per page count (bench/README.md, "Print preview").
add_executable(bench_preview ${CMAKE_CURRENT_LIST_DIR}/bench_preview.cpp)
target_link_libraries(bench_preview PRIVATE vaskreports Qt6::Widgets)
