# The desktop program: the GTK window with its web view (src/shell/) on top
# of the core library. Only this target sees GTK, WebKit and libsecret.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Whether the machine has a GPU, which decides how the web view paints.
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
# Spelling suggestions, from the dictionaries WebKit checks with.
pkg_check_modules(ENCHANT REQUIRED IMPORTED_TARGET enchant-2)

include(${CMAKE_SOURCE_DIR}/cmake/embed_ui.cmake)

set(OLVANE_SHELL_SOURCES
  src/shell/bridge.cpp src/shell/dialogs.cpp src/shell/main_thread.cpp src/shell/menu_bar.cpp
  src/shell/ops.cpp src/shell/run.cpp src/shell/scheme.cpp src/shell/secrets.cpp src/shell/shell_app.cpp src/shell/spelling.cpp
  src/shell/view_signals.cpp)

add_executable(olvane-ink src/main.cpp ${OLVANE_SHELL_SOURCES})
target_compile_options(olvane-ink PRIVATE ${OLVANE_WARNINGS})
target_compile_definitions(olvane-ink PRIVATE OLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(olvane-ink PRIVATE olvane_core olvane_ui_assets
  PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::LIBSECRET PkgConfig::ENCHANT PkgConfig::EGL)
