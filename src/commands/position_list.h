#pragma once
//! The list of new sibling positions that the reordering commands receive.
#include <cstdint>
#include <string>
#include <vector>

#include "dispatcher.h"

namespace olvane::commands {

//! One decoded entry: an id and its position.
struct IdPosition {
    std::string id;
    std::int64_t position = 0;
};

//! Positions count places among siblings from 0: "Invalid position: {p},
//! expected 0 to {max}" for one outside that range.
Status check_position_range(std::int64_t position, std::int64_t max);

//! Decodes a list of {"id", "position"} objects (or [id, position] pairs)
//! whose positions are integers of `type` ("i64", "i32") within [lo, hi].
//! Any malformed entry rejects the whole argument and answers an empty list.
std::vector<IdPosition> read_id_positions(Args& a, const char* key, std::int64_t lo, std::int64_t hi, const char* type);

}  // namespace olvane::commands
