#pragma once
//! The numbered schema migrations and the runner that applies them.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace olvane::db {

struct Migration {
    std::int64_t version;
    std::string description;
    std::string sql;
};

//! The migrations compiled in from migrations/*.sql, ascending by version.
const std::vector<Migration>& embedded_migrations();

//! Name of the bookkeeping table the runner keeps.
inline constexpr const char* kMigrationsTable = "_migrations";

//! SHA-384 of the migration text exactly as it is executed (48 bytes).
std::vector<unsigned char> migration_checksum(const std::string& sql);

//! Applies every migration not yet recorded, each in its own transaction.
//! Fails on a changed checksum, an unknown or a failed recorded version.
Status run_migrations(Conn& conn, const std::vector<Migration>& migrations);

}  // namespace olvane::db
