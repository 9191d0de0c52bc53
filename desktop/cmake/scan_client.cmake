# Scan service client: endpoints, answers, retries, recovery, credits, capacity, letters, usage
# and health, over libcurl with the built-in root certificates.
find_package(CURL REQUIRED)

set(scan_client_src ${CMAKE_CURRENT_SOURCE_DIR}/src/job_reviews)

# The root certificates are compiled in from Debian's bundle; this one target owns the
# generated source.
set(scan_client_ca_input /etc/ssl/certs/ca-certificates.crt)
set(scan_client_ca_source ${CMAKE_CURRENT_BINARY_DIR}/generated/job_reviews_ca_bundle.cpp)
add_custom_command(
  OUTPUT ${scan_client_ca_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${scan_client_ca_input} -DOUTPUT=${scan_client_ca_source}
          -P ${scan_client_src}/embed_ca_bundle.cmake
  DEPENDS ${scan_client_ca_input} ${scan_client_src}/embed_ca_bundle.cmake
  COMMENT "Embedding the root certificate bundle"
  VERBATIM)
add_library(qep_scan_client_ca STATIC ${scan_client_ca_source})
target_include_directories(qep_scan_client_ca PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)

add_library(qep_scan_client STATIC
  ${scan_client_src}/http_transport.cpp
  ${scan_client_src}/scan_client.cpp
  ${scan_client_src}/scan_submission.cpp
  ${scan_client_src}/service_endpoints.cpp)
qep_core_part(qep_scan_client)
target_link_libraries(qep_scan_client PUBLIC qep_contract qep_base CURL::libcurl
  PRIVATE qep_scan_client_ca)

set(scan_client_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
qep_add_test(scan_client_endpoints SOURCES ${scan_client_tests}/scan_client_test.cpp
  LIBS qep_scan_client qep_fake_scan_service)
qep_add_test(scan_client_retries SOURCES ${scan_client_tests}/scan_retry_test.cpp
  LIBS qep_scan_client qep_fake_scan_service)
qep_add_test(scan_client_transport SOURCES ${scan_client_tests}/http_transport_test.cpp
  LIBS qep_scan_client qep_fake_scan_service)
