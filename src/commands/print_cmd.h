#pragma once
//! Printing: the main window's print request and the print page's data.
#include <optional>

#include "app.h"
#include "app_handle.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::print_cmd {

//! Asks the main window's web view to print (the system print panel).
//! Failures are written to the application error log and answered.
Status print_section(AppHandle& app);

//! The pending print data as {content_html, title, book_title}, or null.
Json get_print_data(const AppState& state);

Json to_json(const PrintData& data);

void register_print_commands(Dispatcher& d);

}  // namespace olvane::commands::print_cmd
