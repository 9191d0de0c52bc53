# The single-operation slot: taken by the long commands and by the automatic scans, and it hands
# each operation's stop flag to the job-board pacing.
add_library(qep_collection_slot STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/collection_slot.cpp)
qep_core_part(qep_collection_slot)
target_link_libraries(qep_collection_slot PUBLIC qep_browser Threads::Threads)

qep_add_test(slot_collection_slot
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/collection_slot_test.cpp LIBS qep_collection_slot)
