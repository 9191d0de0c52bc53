# The real window under Xvfb: test builds of the window (qep-desktop's entry on the GTK backend
# with a probe that looks into the page), the tests that run them, and the window bench. The
# program itself carries no probe.
find_program(QEP_XVFB_RUN xvfb-run REQUIRED)
# The probes that reach into the window through WebKit itself, or press keys through the X server,
# and the bench, do so through qep_window_testing (testing/window).

set(window_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/window)
function(qep_window_probe name source)
  add_executable(${name} ${window_tests}/${source})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE qep_shell qep_host_gtk qep_temp_dir ${ARGN})
  # The desktop tests' fixture pieces (test_support.hpp).
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()

# The test window_NAME (tests/window/window_NAME_test.cpp and any further SOURCES there, which run
# their probes through window_run.hpp): each program it RUNS is built first and named to it as
# QEP_<PROGRAM>_PATH (qep-layout-probe as QEP_LAYOUT_PROBE_PATH), and xvfb-run as QEP_XVFB_RUN.
function(qep_window_test name)
  cmake_parse_arguments(T "" "" "SOURCES;RUNS;LIBS;DEFINES" ${ARGN})
  set(test window_${name})
  list(TRANSFORM T_SOURCES PREPEND ${window_tests}/)
  qep_add_test(${test} SOURCES ${window_tests}/${test}_test.cpp ${T_SOURCES}
    LIBS qep_child_process ${T_LIBS})
  target_compile_definitions(${test} PRIVATE QEP_XVFB_RUN="${QEP_XVFB_RUN}" ${T_DEFINES})
  foreach(program ${T_RUNS})
    string(TOUPPER ${program} path)
    string(REPLACE "-" "_" path ${path})
    target_compile_definitions(${test} PRIVATE ${path}_PATH="$<TARGET_FILE:${program}>")
  endforeach()
  add_dependencies(${test} ${T_RUNS})
endfunction()

# Smoke: what the page shows, with a scan service of its own.
qep_window_probe(qep-desktop-probe desktop_probe.cpp qep_fake_scan_service)
qep_window_test(smoke RUNS qep-desktop qep-desktop-probe LIBS qep_base)

# Where no window can open: qep-desktop says which display it could not reach.
qep_add_test(window_start SOURCES ${window_tests}/window_start_test.cpp LIBS qep_child_process)
target_compile_definitions(window_start PRIVATE QEP_DESKTOP_PATH="$<TARGET_FILE:qep-desktop>"
  QEP_XVFB_RUN="${QEP_XVFB_RUN}")
add_dependencies(window_start qep-desktop)

# What the engine draws: the window resized and scripts run in the page, over a data folder
# filled to the scale users reach; keys pressed (window_layout_keys_test.cpp), against a scan
# service of its own when asked.
qep_window_probe(qep-layout-probe layout_probe.cpp qep_window_testing qep_fake_scan_service)
qep_window_test(layout SOURCES window_layout_keys_test.cpp RUNS qep-layout-probe qep-fill-store
  DEFINES QEP_IN_PAGE_CHECKS="${PROJECT_SOURCE_DIR}/web/e2e/inPage.js")

# A reload in the middle of a search with automatic review, with a scan service of its own and
# the fake browser helper.
qep_window_probe(qep-reload-probe reload_probe.cpp qep_fake_scan_service SQLiteCpp)
qep_window_test(reload RUNS qep-reload-probe)

# The same reload chosen from the context menu while the page's main thread is busy: the run stops
# when Reload is chosen, not when the busy page lets the new load commit.
qep_window_probe(qep-busy-reload-probe busy_reload_probe.cpp qep_fake_scan_service SQLiteCpp
  qep_window_testing)
qep_window_test(busy_reload RUNS qep-busy-reload-probe)

# The page's web process killed as a crash kills it: the window loads the page again, once.
qep_window_probe(qep-crash-probe crash_probe.cpp qep_window_testing qep_child_process)
qep_window_test(crash RUNS qep-crash-probe)

# scripts/window-bench drives this test build of the window: a bench, not a test. Its collection
# run presses keys through the X server (XTEST), as a user's keyboard comes, from outside the
# window's threads.
set(window_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench)
add_executable(qep-window-bench ${window_bench}/window_bench.cpp ${window_bench}/window_run.cpp
  ${window_bench}/page_steps.cpp ${window_bench}/process_readings.cpp
  ${window_bench}/outside_keys.cpp)
set_target_properties(qep-window-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(qep-window-bench PRIVATE qep_shell qep_host_gtk qep_child_process
  qep_window_testing)
# The baseline of the run's main-thread time: the bare program's saved_jobs answer.
add_executable(qep-bare-cpu ${window_bench}/bare_cpu.cpp)
set_target_properties(qep-bare-cpu PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(qep-bare-cpu PRIVATE qep_bare_answers qep_base)
add_dependencies(qep-window-bench qep-bare-cpu)
# The bench's collection run starts the fake browser helper with the "qep-node" beside the bench,
# as the program starts the real one with the one beside it.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
file(CREATE_LINK ${QEP_NODE} ${CMAKE_BINARY_DIR}/bench/qep-node SYMBOLIC)

# "Search SEEK" pressed by keyboard through the X server (XTEST), with a scan service of its own
# and the fake browser helper: a double press, a deliberate second press, and where the focus
# lands after the run.
qep_window_probe(qep-press-probe press_probe.cpp qep_fake_scan_service SQLiteCpp
  qep_window_testing)
qep_window_test(press RUNS qep-press-probe)
