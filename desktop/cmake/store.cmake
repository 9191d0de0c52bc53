# Local database: opening and schema steps, saved jobs, content identity, start-up maintenance,
# profiles and storage.
find_package(SQLiteCpp REQUIRED)

# The local database module is a folder, desktop_store/, of files named by what they hold.
set(desktop_store_src ${CMAKE_CURRENT_SOURCE_DIR}/src/desktop_store)
add_library(qep_store STATIC
  ${desktop_store_src}/columns.cpp
  ${desktop_store_src}/connection.cpp
  ${desktop_store_src}/db_error.cpp
  ${desktop_store_src}/job_rows.cpp
  ${desktop_store_src}/raw_statement.cpp
  ${desktop_store_src}/saved_job_descriptions.cpp
  ${desktop_store_src}/saved_jobs.cpp
  ${desktop_store_src}/schema_steps.cpp
  ${desktop_store_src}/transaction.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/content_identity.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/local_migrations.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/job_scan_profiles.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/local_storage.cpp)
qep_core_part(qep_store)
target_link_libraries(qep_store PUBLIC qep_contract qep_base SQLiteCpp sqlite3)

foreach(module content_identity local_migrations job_scan_profiles local_storage)
  qep_add_test(store_${module} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${module}_test.cpp
    LIBS qep_store)
endforeach()
# The local database module's one test program, in two files: opening, and the saved jobs.
qep_add_test(store_desktop_store SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_store_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_store_saved_jobs_test.cpp LIBS qep_store)

# A store at the scale users reach, for the benchmarks and the window's large-store checks; not
# shipped. qep-fill-store makes one in a data folder.
add_library(qep_large_store STATIC ${CMAKE_CURRENT_SOURCE_DIR}/bench/large_store.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/job_ad_text.cpp)
target_include_directories(qep_large_store PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/bench)
target_link_libraries(qep_large_store PUBLIC qep_store)
add_executable(qep-fill-store ${CMAKE_CURRENT_SOURCE_DIR}/bench/fill_store.cpp)
set_target_properties(qep-fill-store PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(qep-fill-store PRIVATE qep_large_store)

# The list answers written straight from the rows with bare SQLite (bare_answers.hpp): the
# baseline of the store bench and of the window bench's main-thread time.
find_package(OpenSSL REQUIRED)
add_library(qep_bare_answers STATIC ${CMAKE_CURRENT_SOURCE_DIR}/bench/bare_answers.cpp)
target_include_directories(qep_bare_answers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/bench)
target_link_libraries(qep_bare_answers PUBLIC sqlite3 PRIVATE OpenSSL::Crypto)

# Benchmark, not a test: opening an up-to-date database and saving one job against a bare open,
# and the list answers, through their command bodies and end to end through qep-harness's lines,
# against bare SQLite (qep-bare-lines speaks the same lines).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(qep-bare-lines ${CMAKE_CURRENT_SOURCE_DIR}/bench/bare_lines.cpp)
  target_link_libraries(qep-bare-lines PRIVATE qep_bare_answers qep_base)
  add_executable(qep-store-bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/store_bench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bench/answer_bench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bench/line_program.cpp)
  target_link_libraries(qep-store-bench PRIVATE qep_large_store qep_bare_answers qep_shell
    benchmark::benchmark)
  add_dependencies(qep-store-bench qep-harness qep-bare-lines)
endif()
