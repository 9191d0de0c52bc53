# Browser helper: packaged runtime, process runner, job-board pacing, readiness checks, page
# reports, search addresses and search operations.
set(browser_src ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_library(qep_browser STATIC
  ${browser_src}/packaged_runtime.cpp
  ${browser_src}/helper_runtime.cpp
  ${browser_src}/source_throttle.cpp
  ${browser_src}/browser_readiness.cpp
  ${browser_src}/browser_diagnostics.cpp
  ${browser_src}/diagnostics.cpp
  ${browser_src}/fixture_search.cpp
  ${browser_src}/seek_source.cpp)
qep_core_part(qep_browser)
target_link_libraries(qep_browser PUBLIC qep_base Threads::Threads)
# Without a recorded resource folder the helper is looked up in the tree it was built from.
target_compile_definitions(qep_browser PRIVATE QEP_DEVELOPMENT_ROOT="${PROJECT_SOURCE_DIR}")

set(browser_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
foreach(module packaged_runtime helper_runtime source_throttle browser_readiness diagnostics
    fixture_search seek_source)
  qep_add_test(browser_${module} SOURCES ${browser_tests}/${module}_test.cpp LIBS qep_browser)
endforeach()
