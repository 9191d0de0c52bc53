# Automatic scans over the job board's result pages, and fixture collection runs.
add_library(qep_automatic STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/automatic_scans.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/collection_run.cpp)
qep_core_part(qep_automatic)
target_link_libraries(qep_automatic PUBLIC
  qep_job_reviews qep_collection qep_collection_slot qep_browser qep_store qep_base
  Threads::Threads)

set(automatic_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
qep_add_test(automatic_collection_run SOURCES ${automatic_tests}/collection_run_test.cpp
  LIBS qep_automatic)
qep_add_test(automatic_scans SOURCES ${automatic_tests}/automatic_scans_test.cpp
  LIBS qep_automatic qep_fake_scan_service)
