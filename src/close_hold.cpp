#include "close_hold.h"

#include <atomic>

namespace olvane {

namespace {
std::atomic<bool> held{false};
}  // namespace

void hold_close() { held.store(true); }

bool take_close_hold() { return held.exchange(false); }

}  // namespace olvane
