# The web interface, which web/CMakeLists.txt builds into dist/, compiled into the program as a
# table of Brotli streams. One custom target owns the generated source.
find_program(QEP_NODE node REQUIRED)
find_program(QEP_BROTLI brotli REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(qep_asset_source ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets_data.cpp)
add_custom_command(
  OUTPUT ${qep_asset_source}
  COMMAND ${QEP_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.mjs
          --dist ${QEP_DIST_DIR} --brotli ${QEP_BROTLI}
          --work ${CMAKE_CURRENT_BINARY_DIR}/generated/assets-br --out ${qep_asset_source}
  DEPENDS ${QEP_WEB_STAMP} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.mjs
  COMMENT "Compressing dist/ into the embedded asset table"
  VERBATIM)
add_custom_target(qep_asset_table DEPENDS ${qep_asset_source})
add_dependencies(qep_asset_table qep_web_dist)

add_library(qep_embedded_assets STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/embedded_assets.cpp ${qep_asset_source})
add_dependencies(qep_embedded_assets qep_asset_table)
target_include_directories(qep_embedded_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/shell)
target_link_libraries(qep_embedded_assets PRIVATE PkgConfig::BROTLIDEC)

qep_add_test(assets_table SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/assets_test.cpp
  LIBS qep_embedded_assets qep_base)
