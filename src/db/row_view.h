#pragma once
//! Reading a large result in place, row by row, without copying it first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "db/sqlite.h"
#include "result.h"

struct sqlite3_stmt;

namespace olvane::db {

//! The current row of a statement being stepped, read in place by column
//! index: nothing is copied until the caller asks. The getters follow the
//! rules of `Row` (NULL reads as "" / 0 for required fields, as nullopt for
//! optional ones; another storage class is an error naming the column).
class RowView {
public:
    explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Result<std::string_view> text(int column) const;
    Result<std::optional<std::string_view>> opt_text(int column) const;
    Result<std::int64_t> i64(int column) const;
    Result<std::optional<std::int64_t>> opt_i64(int column) const;

private:
    sqlite3_stmt* stmt_;
};

//! Steps a query on `conn` and hands each row to `visit` in place, for large
//! results that are turned into something else at once. The first failure
//! of `visit` ends the query and is answered.
Status each_row(Conn& conn, std::string_view sql, const Params& params, const std::function<Status(const RowView&)>& visit);

}  // namespace olvane::db
