# The shell: single-operation slot, scan concurrency setting, command table and bodies, the
# program entry of qep-desktop and the test harness qep-harness.
set(shell_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

# Parts that the shell owns and the core uses too: the scan pipeline reads the concurrency
# setting, and the automatic scans take the single-operation slot.
add_library(qep_scan_concurrency STATIC ${shell_src}/scan_pipeline/concurrency.cpp)
qep_core_part(qep_scan_concurrency)
target_link_libraries(qep_scan_concurrency PUBLIC qep_base)

add_library(qep_collection_slot STATIC ${shell_src}/collection_slot.cpp)
qep_core_part(qep_collection_slot)
target_link_libraries(qep_collection_slot PUBLIC qep_browser Threads::Threads)

# The shell proper: knows the host and the whole core. Its headers live in shell/, a root of
# their own that no core library exports, so a core file cannot include them.
set(shell_own ${CMAKE_CURRENT_SOURCE_DIR}/shell)
file(GLOB shell_commands CONFIGURE_DEPENDS ${shell_own}/commands/*.cpp)
add_library(qep_shell STATIC ${shell_own}/lib.cpp ${shell_commands})
target_include_directories(qep_shell PUBLIC ${shell_own})
target_link_libraries(qep_shell PUBLIC qep_host qep_app_config qep_core qep_contract)

add_executable(qep-desktop ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
set_target_properties(qep-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TARGET qep_host_gtk)
  target_link_libraries(qep-desktop PRIVATE qep_shell qep_host_gtk)
  target_compile_definitions(qep-desktop PRIVATE QEP_HAVE_GTK_BACKEND=1)
else()
  target_link_libraries(qep-desktop PRIVATE qep_shell qep_host_testing)
endif()

# Test harness (not shipped): the same entry path on the headless backend.
add_executable(qep-harness ${CMAKE_CURRENT_SOURCE_DIR}/harness.cpp)
set_target_properties(qep-harness PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(qep-harness PRIVATE qep_shell qep_host_testing)

set(shell_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
qep_add_test(shell_collection_slot SOURCES ${shell_tests}/collection_slot_test.cpp
  LIBS qep_collection_slot)
qep_add_test(shell_concurrency SOURCES ${shell_tests}/concurrency_test.cpp
  LIBS qep_scan_concurrency)
qep_add_test(shell_shell SOURCES ${shell_tests}/shell_test.cpp LIBS qep_shell qep_host_testing)
qep_add_test(shell_harness SOURCES ${shell_tests}/harness_test.cpp LIBS qep_base)
add_dependencies(shell_harness qep-harness)
target_compile_definitions(shell_harness PRIVATE QEP_HARNESS_PATH="$<TARGET_FILE:qep-harness>")
# Command bodies through the real dispatcher: a temp data folder, the fake browser helper and the
# fake scan service.
foreach(family letter scan pipeline)
  qep_add_test(shell_${family}_commands SOURCES ${shell_tests}/${family}_commands_test.cpp
    LIBS qep_shell qep_host_testing qep_fake_scan_service)
endforeach()
foreach(family store search account)
  qep_add_test(shell_${family}_commands SOURCES ${shell_tests}/${family}_commands_test.cpp
    LIBS qep_shell qep_host_testing qep_fake_scan_service SQLiteCpp)
endforeach()
