# The application configuration: identity, window, grants and the embedded asset lookup, plus
# the plugins it grants. Linked by the shell; not part of the core.
add_library(qep_app_config STATIC ${CMAKE_CURRENT_SOURCE_DIR}/shell/app_config.cpp)
target_include_directories(qep_app_config PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/shell)
target_link_libraries(qep_app_config PUBLIC qep_host qep_host_plugins qep_embedded_assets
  PRIVATE qep_browser)

qep_add_test(app_config SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/app_config_test.cpp
  LIBS qep_app_config qep_host_testing)
