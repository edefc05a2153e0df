# The PDF path: the Typst worker (typst-worker/), the font decoders, and the
# fonts copied into the build's resource folder, which the window, the
# harness and the tests of a build tree use.
pkg_check_modules(WOFF2DEC REQUIRED IMPORTED_TARGET libwoff2dec)
find_package(ZLIB REQUIRED)
target_link_libraries(olvane_core PUBLIC PkgConfig::WOFF2DEC ZLIB::ZLIB)
# Only the file that needs it, so the rest of the library compiles alike in every checkout.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/convert/worker_client.cpp TARGET_DIRECTORY olvane_core
  PROPERTIES COMPILE_DEFINITIONS OLVANE_TYPST_WORKER_DIR="${CMAKE_SOURCE_DIR}/typst-worker")

set(OLVANE_BUILD_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)
include(${CMAKE_SOURCE_DIR}/cmake/fonts.cmake)

if(TARGET olvane-ink)
  target_compile_definitions(olvane-ink PRIVATE OLVANE_BUILD_RESOURCE_DIR="${OLVANE_BUILD_RESOURCE_DIR}")
  add_dependencies(olvane-ink olvane_fonts)
endif()
if(TARGET olvane-harness)
  target_compile_definitions(olvane-harness PRIVATE OLVANE_BUILD_RESOURCE_DIR="${OLVANE_BUILD_RESOURCE_DIR}")
  add_dependencies(olvane-harness olvane_fonts)
endif()
if(TARGET olvane_tests)
  target_compile_definitions(olvane_tests PRIVATE OLVANE_BUILD_RESOURCE_DIR="${OLVANE_BUILD_RESOURCE_DIR}"
    OLVANE_TYPST_WORKER_SCRIPT="${CMAKE_SOURCE_DIR}/typst-worker/worker.js"
    OLVANE_CONVERT_BIN="$<TARGET_FILE:olvane-convert>")
  add_dependencies(olvane_tests olvane-convert)
  add_dependencies(olvane_tests olvane_fonts)
endif()
if(TARGET olvane-convert)
  target_compile_definitions(olvane-convert PRIVATE OLVANE_BUILD_RESOURCE_DIR="${OLVANE_BUILD_RESOURCE_DIR}")
  add_dependencies(olvane-convert olvane_fonts)
endif()
