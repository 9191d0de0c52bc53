# Job pages and the collection of chosen jobs: the detail protocol, job normalisation and the
# collector shared by the collection command and the scan pipeline's producer.
add_library(qep_collection STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/fixture_detail.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/seek_collection.cpp)
qep_core_part(qep_collection)
target_link_libraries(qep_collection PUBLIC qep_browser qep_store qep_base)

foreach(module fixture_detail seek_collection)
  qep_add_test(collect_${module} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${module}_test.cpp
    LIBS qep_collection)
endforeach()
