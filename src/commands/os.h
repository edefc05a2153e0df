#pragma once
//! Commands about the host system and the program's own files.
#include "dispatcher.h"

namespace olvane::commands::os {

void register_os_commands(Dispatcher& d);

}  // namespace olvane::commands::os
