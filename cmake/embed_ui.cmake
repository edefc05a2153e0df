# The embedded interface: every file of ui/build (or, while the interface is
# not built, the stand-in page in src/shell/fallback) compressed with brotli
# into a generated source, compiled into the library olvane_ui_assets.
# The folder is chosen when CMake runs; the globs below make the build run
# CMake again when files appear in or vanish from ui/build.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

file(GLOB_RECURSE OLVANE_UI_BUILD_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/build/*)
file(GLOB_RECURSE OLVANE_UI_FALLBACK_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/fallback/*)
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/build/index.html)
  set(OLVANE_UI_DIR ${CMAKE_SOURCE_DIR}/ui/build)
  set(OLVANE_UI_FILES ${OLVANE_UI_BUILD_FILES})
else()
  set(OLVANE_UI_DIR ${CMAKE_SOURCE_DIR}/src/shell/fallback)
  set(OLVANE_UI_FILES ${OLVANE_UI_FALLBACK_FILES})
  message(STATUS "ui/build not found: embedding the stand-in page")
endif()

add_executable(olvane-embed-assets src/shell/tools/embed_assets.cpp src/shell/asset_codec.cpp)
target_include_directories(olvane-embed-assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(olvane-embed-assets PRIVATE ${OLVANE_WARNINGS})
target_link_libraries(olvane-embed-assets PRIVATE PkgConfig::BROTLI)

set(OLVANE_UI_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/ui_assets_data.cpp)
add_custom_command(
  OUTPUT ${OLVANE_UI_ASSETS_CPP}
  COMMAND olvane-embed-assets ${OLVANE_UI_DIR} ${OLVANE_UI_ASSETS_CPP}
  DEPENDS olvane-embed-assets ${OLVANE_UI_FILES}
  COMMENT "Embedding the interface from ${OLVANE_UI_DIR}"
  VERBATIM)

# The shell's parts that need no display: the asset table, the asset origin
# and the operation rules (tests link these).
# The rules of the shell operations: the window and the test harness both
# read and check every operation's arguments through them.
add_library(olvane_shell_rules STATIC
  src/shell/shell_policy.cpp src/shell/op_args.cpp src/shell/op_requests.cpp)
target_compile_options(olvane_shell_rules PRIVATE ${OLVANE_WARNINGS})
target_link_libraries(olvane_shell_rules PUBLIC olvane_core)

add_library(olvane_ui_assets STATIC
  src/shell/asset_codec.cpp src/shell/asset_table.cpp src/shell/asset_origin.cpp ${OLVANE_UI_ASSETS_CPP})
target_compile_options(olvane_ui_assets PRIVATE ${OLVANE_WARNINGS})
target_link_libraries(olvane_ui_assets PUBLIC olvane_core olvane_shell_rules PkgConfig::BROTLI)
