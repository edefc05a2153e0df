/*
 * Decodes the entries of a reordering request and checks single positions against a sibling range.
 * Decoding stops at the first bad entry and records the reason in the `Args`, so a caller must
 * test `a.ok()`: an empty input list also gives an empty result.
 */
#include "commands/position_list.h"

#include <fmt/format.h>

namespace olvane::commands {

// `max` is itself accepted: with 2, positions 0 to 2 pass while -1 and 3 fail. A negative `max`
// refuses every position.
Status check_position_range(std::int64_t position, std::int64_t max) {
    if (position < 0 || position > max) return fail(fmt::format("Invalid position: {}, expected 0 to {}", position, max));
    return {};
}

std::vector<IdPosition> read_id_positions(Args& a, const char* key, std::int64_t lo, std::int64_t hi, const char* type) {
    Json list = a.value(key);
    if (!a.ok()) return {};
    if (!list.is_array()) {
        a.reject(key, type_mismatch(list, "a sequence"));
        return {};
    }
    std::vector<IdPosition> out;
    out.reserve(list.size());
    for (const Json& entry : list) {
        const Json* id = nullptr;
        const Json* position = nullptr;
        if (entry.is_object()) {
            auto i = entry.find("id");
            auto p = entry.find("position");
            // When both fields are missing, only `id` is reported. Other keys in the object are
            // ignored.
            if (i == entry.end() || p == entry.end()) {
                a.reject(key, i == entry.end() ? "missing field `id`" : "missing field `position`");
                return {};
            }
            // Both entry forms meet in these pointers into `list`, so the checks below are written
            // once.
            id = &*i;
            position = &*p;
        } else if (entry.is_array()) {
            if (entry.size() != 2) {
                a.reject(key, fmt::format("invalid length {}, expected a pair of id and position", entry.size()));
                return {};
            }
            id = &entry[0];
            position = &entry[1];
        } else {
            a.reject(key, type_mismatch(entry, "struct PositionUpdate"));
            return {};
        }
        if (!id->is_string()) {
            a.reject(key, type_mismatch(*id, "a string"));
            return {};
        }
        std::string why;
        auto pos = json_signed(*position, lo, hi, type, why);
        if (!pos) {
            a.reject(key, why);
            return {};
        }
        // Input order and repeated ids are kept.
        out.push_back({id->get<std::string>(), *pos});
    }
    return out;
}

}  // namespace olvane::commands
