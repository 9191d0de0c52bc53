# The scan pipeline: collection and scanning overlapping, within the service's capacity and a
# credit budget, with its progress record.
set(scan_pipeline_src ${CMAKE_CURRENT_SOURCE_DIR}/src/scan_pipeline)

add_library(qep_scan_pipeline STATIC
  ${scan_pipeline_src}/pipeline.cpp
  ${scan_pipeline_src}/progress.cpp)
qep_core_part(qep_scan_pipeline)
target_link_libraries(qep_scan_pipeline PUBLIC qep_job_reviews qep_collection qep_scan_concurrency
  qep_scan_client qep_store qep_base Threads::Threads)

qep_add_test(pipeline_scan_pipeline SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/scan_pipeline_test.cpp
  LIBS qep_scan_pipeline qep_fake_scan_service)
