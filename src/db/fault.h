#pragma once
//! Test hook: simulated disk faults, as SQLite's own fault simulation makes
//! them. While armed, every statement run through any `Conn` is counted, and
//! the `nth` one (1 = the next) fails with `code` (SQLITE_FULL or
//! SQLITE_IOERR) instead of running; inside a transaction SQLite's answer to
//! such a fault, rolling the transaction back, is made too. Statements after
//! it run normally. Off unless a test arms it.
#include <cstdint>

namespace olvane::db::fault {

void arm(std::int64_t nth, int code);
//! Counts statements without failing any.
void count_only();
void disarm();
//! The statements counted since the last `arm` or `count_only`.
std::int64_t counted();
//! Whether the armed fault has been answered.
bool fired();

}  // namespace olvane::db::fault
