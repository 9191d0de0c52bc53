# The shell: command table and bodies, the program entry of qep-desktop and the test harness
# qep-harness. The single-operation slot and the scan concurrency setting, which the core uses
# too, are core libraries of their own (collection_slot.cmake, scan_pipeline.cmake).

# The shell proper: knows the host and the whole core. Its headers live in shell/, a root of
# their own that no core library exports, so a core file cannot include them.
set(shell_own ${CMAKE_CURRENT_SOURCE_DIR}/shell)
file(GLOB shell_commands CONFIGURE_DEPENDS ${shell_own}/commands/*.cpp)
add_library(qep_shell STATIC ${shell_own}/lib.cpp ${shell_commands})
target_include_directories(qep_shell PUBLIC ${shell_own})
target_link_libraries(qep_shell PUBLIC qep_host qep_app_config qep_core qep_contract)

add_executable(qep-desktop ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
set_target_properties(qep-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(qep-desktop PRIVATE qep_shell qep_host_gtk)

# Test harness (not shipped): the same entry path on the headless backend.
add_executable(qep-harness ${CMAKE_CURRENT_SOURCE_DIR}/harness.cpp)
set_target_properties(qep-harness PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(qep-harness PRIVATE qep_shell qep_host_testing)
# The browser tests (web_e2e) drive it, on stores that qep-fill-store makes: this fixture builds
# both first (nothing to do after a whole build), so that running them alone after a change to the
# core tests the core as it is.
add_test(NAME qep_harness_built
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target qep-harness qep-fill-store)
set_tests_properties(qep_harness_built PROPERTIES FIXTURES_SETUP qep_harness)

set(shell_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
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
# The search commands' test also looks through the program for hooks that only tests may have.
add_dependencies(shell_search_commands qep-desktop)
target_compile_definitions(shell_search_commands PRIVATE
  QEP_DESKTOP_PATH="$<TARGET_FILE:qep-desktop>")
