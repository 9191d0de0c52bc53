# The scan pipeline: collection and scanning overlapping, within the service's capacity and a
# credit budget, with its progress record and the scan concurrency setting (which the start-up
# hook checks too).
set(scan_pipeline_src ${CMAKE_CURRENT_SOURCE_DIR}/src/scan_pipeline)

add_library(qep_scan_pipeline STATIC
  ${scan_pipeline_src}/concurrency.cpp
  ${scan_pipeline_src}/pipeline.cpp
  ${scan_pipeline_src}/progress.cpp)
qep_core_part(qep_scan_pipeline)
target_link_libraries(qep_scan_pipeline PUBLIC qep_job_reviews qep_collection qep_scan_client
  qep_store qep_base Threads::Threads)

set(scan_pipeline_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
qep_add_test(pipeline_concurrency SOURCES ${scan_pipeline_tests}/concurrency_test.cpp
  LIBS qep_scan_pipeline)
qep_add_test(pipeline_scan_pipeline SOURCES ${scan_pipeline_tests}/scan_pipeline_test.cpp
  LIBS qep_scan_pipeline qep_fake_scan_service)
