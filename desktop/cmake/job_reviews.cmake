# Job Reviews: the review store (consent, scan operations, saved reviews and their validity) and
# the single-job scan flow on top of the scan service client.
set(job_reviews_src ${CMAKE_CURRENT_SOURCE_DIR}/src/job_reviews)

add_library(qep_job_reviews STATIC
  ${job_reviews_src}/review_store.cpp
  ${job_reviews_src}/saved_reviews.cpp
  ${job_reviews_src}/scan_flow.cpp)
qep_core_part(qep_job_reviews)
target_link_libraries(qep_job_reviews PUBLIC qep_scan_client qep_store qep_contract qep_base)

set(job_reviews_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
foreach(module review_store saved_reviews)
  qep_add_test(reviews_${module} SOURCES ${job_reviews_tests}/${module}_test.cpp
    LIBS qep_job_reviews)
endforeach()
qep_add_test(reviews_scan_flow SOURCES ${job_reviews_tests}/scan_flow_test.cpp
  LIBS qep_job_reviews qep_fake_scan_service)
