# The web interface: built by npm into dist/ at the repository root, then compiled into the
# program as a table of Brotli streams. One custom target owns the generated source.
find_program(QEP_NPM npm REQUIRED)
find_program(QEP_NODE node REQUIRED)
find_program(QEP_BROTLI brotli REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(qep_web_dir ${PROJECT_SOURCE_DIR}/web)
set(qep_dist_dir ${PROJECT_SOURCE_DIR}/dist)

file(GLOB_RECURSE qep_web_inputs CONFIGURE_DEPENDS ${qep_web_dir}/src/*)
list(APPEND qep_web_inputs
  ${qep_web_dir}/index.html
  ${qep_web_dir}/package.json
  ${qep_web_dir}/package-lock.json
  ${qep_web_dir}/tsconfig.json
  ${qep_web_dir}/vite.config.ts)
list(FILTER qep_web_inputs EXCLUDE REGEX "\\.test\\.tsx?$")

set(qep_web_stamp ${CMAKE_CURRENT_BINARY_DIR}/web-build.stamp)
# dist/index.html is an output too, so a removed dist/ is built again.
add_custom_command(
  OUTPUT ${qep_web_stamp} ${qep_dist_dir}/index.html
  COMMAND ${QEP_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${qep_web_stamp}
  WORKING_DIRECTORY ${qep_web_dir}
  DEPENDS ${qep_web_inputs}
  COMMENT "Building the web interface into dist/"
  VERBATIM)

set(qep_asset_source ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets_data.cpp)
add_custom_command(
  OUTPUT ${qep_asset_source}
  COMMAND ${QEP_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.mjs
          --dist ${qep_dist_dir} --brotli ${QEP_BROTLI}
          --work ${CMAKE_CURRENT_BINARY_DIR}/generated/assets-br --out ${qep_asset_source}
  DEPENDS ${qep_web_stamp} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.mjs
  COMMENT "Compressing dist/ into the embedded asset table"
  VERBATIM)
add_custom_target(qep_asset_table DEPENDS ${qep_asset_source})

add_library(qep_embedded_assets STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/embedded_assets.cpp ${qep_asset_source})
add_dependencies(qep_embedded_assets qep_asset_table)
target_include_directories(qep_embedded_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/shell)
target_link_libraries(qep_embedded_assets PRIVATE PkgConfig::BROTLIDEC)

qep_add_test(assets_table SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/assets_test.cpp
  LIBS qep_embedded_assets qep_base)

# The web interface's own tests: components in jsdom, and the built page in Debian's chromium
# against the fake core. The build above has made dist/, so the browser tests use it as it is.
add_test(NAME web_unit COMMAND ${QEP_NPM} --prefix ${qep_web_dir} run test --silent)
add_test(NAME web_e2e COMMAND ${QEP_NPM} --prefix ${qep_web_dir} run e2e:dist --silent)
add_test(NAME web_lint COMMAND ${QEP_NPM} --prefix ${qep_web_dir} run lint --silent)
set_tests_properties(web_lint PROPERTIES ENVIRONMENT "NO_COLOR=1" TIMEOUT 300)
# Each suite keeps up to two cores busy (Vitest and its jsdom worker; Vitest and chromium), so CTest
# counts two for it and runs that many fewer C++ tests beside it; on two cores each runs alone.
# They start first because they run longest. The limits fit a loaded two-core machine, where the
# unit tests took two minutes and the browser tests four and a half.
set_tests_properties(web_unit web_e2e PROPERTIES ENVIRONMENT "NO_COLOR=1" PROCESSORS 2 COST 1000)
set_tests_properties(web_unit PROPERTIES TIMEOUT 600)
# The browser tests also read the core's command table from qep-harness and drive it.
set_tests_properties(web_e2e PROPERTIES TIMEOUT 900
  ENVIRONMENT "NO_COLOR=1;QEP_HARNESS=${CMAKE_BINARY_DIR}/bin/qep-harness"
  REQUIRED_FILES "/usr/bin/chromium;${qep_dist_dir}/index.html;${CMAKE_BINARY_DIR}/bin/qep-harness")
