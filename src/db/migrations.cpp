/*
 * Brings a database up to the given list of migrations. The runner reads its bookkeeping table,
 * refuses a history that does not fit the list, then walks the list in the order given: recorded
 * versions have their checksum compared, the others are run and recorded. With 1 and 2 recorded
 * and 1, 2, 3 given, only the third runs.
 */
#include "db/migrations.h"

#include <openssl/evp.h>

#include <chrono>
#include <fmt/format.h>
#include <map>
#include <set>

namespace olvane::db {

std::vector<unsigned char> migration_checksum(const std::string& sql) {
    // Sized for the largest digest OpenSSL makes, then cut to the length it reports, 48 bytes for
    // SHA-384.
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(sql.data(), sql.size(), digest.data(), &len, EVP_sha384(), nullptr);
    digest.resize(len);
    return digest;
}

Status run_migrations(Conn& conn, const std::vector<Migration>& migrations) {
    auto created = conn.exec(fmt::format(
        "CREATE TABLE IF NOT EXISTS {} (\n"
        "    version BIGINT PRIMARY KEY,\n"
        "    description TEXT NOT NULL,\n"
        "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    success BOOLEAN NOT NULL,\n"
        "    checksum BLOB NOT NULL,\n"
        "    execution_time BIGINT NOT NULL\n"
        ")",
        kMigrationsTable));
    if (!created) return created.failure();

    auto rows = conn.query(fmt::format("SELECT version, success, checksum FROM {} ORDER BY version", kMigrationsTable));
    if (!rows) return rows.failure();

    struct Applied {
        bool success;
        std::vector<unsigned char> checksum;
    };
    std::map<std::int64_t, Applied> applied;
    for (const auto& row : *rows) {
        auto version = row.i64("version");
        auto success = row.i64("success");
        auto checksum = row.blob("checksum");
        if (!version || !success || !checksum) return fail("migration bookkeeping row cannot be read");
        // A NULL checksum becomes an empty one, which cannot match a digest and so reads as a
        // modified migration below.
        applied[*version] = Applied{*success != 0, checksum->value_or(Blob{}).bytes};
    }

    std::set<std::int64_t> known;
    for (const auto& m : migrations) known.insert(m.version);
    // Both refusals come before any migration runs. The checksum comparison comes later, inside
    // the loop, so pending migrations ahead of a modified one may already be applied when it is
    // refused.
    for (const auto& [version, record] : applied) {
        if (!record.success) return fail(fmt::format("migration {} is partially applied; fix it and remove it from the {} table", version, kMigrationsTable));
        if (!known.count(version)) return fail(fmt::format("migration {} was previously applied but is missing in the resolved migrations", version));
    }

    for (const auto& m : migrations) {
        auto checksum = migration_checksum(m.sql);
        if (auto it = applied.find(m.version); it != applied.end()) {
            if (it->second.checksum != checksum)
                return fail(fmt::format("migration {} was previously applied but has been modified", m.version));
            continue;
        }
        auto started = std::chrono::steady_clock::now();
        // The script and its bookkeeping row share one transaction, so a version is not recorded
        // without its changes, nor changed without its record.
        auto result = conn.transaction<std::int64_t>([&](Conn& c) -> Result<std::int64_t> {
            if (auto run = c.exec_script(m.sql); !run) return run.failure();
            // Taken before the insert, so the stored time, in nanoseconds, covers the script
            // alone.
            auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
            return c.exec(fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                                      "VALUES (?, ?, TRUE, ?, ?)",
                                      kMigrationsTable),
                          {m.version, m.description, Blob{checksum}, static_cast<std::int64_t>(elapsed.count())});
        });
        if (!result) return fail(fmt::format("while executing migration {}: {}", m.version, result.error()));
    }
    return {};
}

}  // namespace olvane::db
