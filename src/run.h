#pragma once

namespace olvane {

//! Starts the application and runs until it exits; answers the exit status.
int run();

}  // namespace olvane
