# Cover letters: the letter operations recorded before the scan service is asked, the saved
# letters, and the generate and recover flows on top of the review store and the scan client.
add_library(qep_cover_letters STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/cover_letters.cpp)
qep_core_part(qep_cover_letters)
target_link_libraries(qep_cover_letters
  PUBLIC qep_job_reviews qep_scan_client qep_store qep_contract qep_base)

qep_add_test(letters_cover_letters SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/cover_letters_test.cpp
  LIBS qep_cover_letters qep_fake_scan_service)
