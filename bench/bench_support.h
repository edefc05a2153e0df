#pragma once
// What the benchmarks share: timing, medians and percentiles, opening the
// database of a fresh data folder, and reading rows with bare SQLite.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app_handle.h"
#include "db/init_db.h"
#include "result.h"

namespace olvane::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(index, v.size() - 1)];
}

// A fresh data folder takes one failed attempt and a one-second pause at
// start; the benchmarks open the database directly and try again at once.
inline Result<std::shared_ptr<db::Pool>> open_fresh_db(const AppHandle& app) {
    auto pool = db::init_db(app);
    if (!pool) pool = db::init_db(app);
    return pool;
}

// Steps a prepared statement to its end, every column as text (NULL as ""),
// and finalizes it.
inline std::vector<std::vector<std::string>> rows_as_text(sqlite3_stmt* st) {
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            auto text = sqlite3_column_text(st, c);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

}  // namespace olvane::bench
