#include "db/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace olvane::db {

namespace {

const char* storage_class_name(const Value& v) {
    switch (v.index()) {
        case 0: return "NULL";
        case 1: return "INTEGER";
        case 2: return "REAL";
        case 3: return "TEXT";
        default: return "BLOB";
    }
}

Error mismatch(std::string_view column, const char* wanted, const Value& v) {
    return fail(fmt::format("error occurred while decoding column \"{}\": mismatched types; {} is not compatible with SQL type {}",
                            column, wanted, storage_class_name(v)));
}

// RAII for one prepared statement.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

int bind_all(sqlite3_stmt* s, const Params& params) {
    int index = 1;
    for (const auto& p : params) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(p.value)) {
            rc = sqlite3_bind_null(s, index);
        } else if (auto i = std::get_if<std::int64_t>(&p.value)) {
            rc = sqlite3_bind_int64(s, index, *i);
        } else if (auto d = std::get_if<double>(&p.value)) {
            rc = sqlite3_bind_double(s, index, *d);
        } else if (auto t = std::get_if<std::string>(&p.value)) {
            rc = sqlite3_bind_text64(s, index, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto b = std::get_if<Blob>(&p.value)) {
            rc = sqlite3_bind_blob64(s, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) return rc;
        ++index;
    }
    return SQLITE_OK;
}

Value column_value(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(s, i);
        case SQLITE_FLOAT: return sqlite3_column_double(s, i);
        case SQLITE_TEXT: {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i)));
        }
        case SQLITE_BLOB: {
            auto p = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
            int n = sqlite3_column_bytes(s, i);
            return Blob{std::vector<unsigned char>(p, p + n)};
        }
        default: return nullptr;
    }
}

}  // namespace

// ---- Row ----

Result<const Value*> Row::raw(std::string_view column) const {
    const auto& names = *names_;
    const size_t n = names.size();
    for (size_t k = 0; k < n; ++k) {
        size_t i = (hint_ + k) % n;
        if (names[i] == column) {
            hint_ = i + 1;
            return &values_[i];
        }
    }
    return fail(fmt::format("no column found for name: {}", column));
}

Result<std::string> Row::text(std::string_view column) const {
    auto v = opt_text(column);
    if (!v) return v.failure();
    return v->value_or(std::string());
}

Result<std::optional<std::string>> Row::opt_text(std::string_view column) const {
    auto v = raw(column);
    if (!v) return v.failure();
    const Value& value = **v;
    if (std::holds_alternative<std::nullptr_t>(value)) return std::optional<std::string>();
    if (auto t = std::get_if<std::string>(&value)) return std::optional<std::string>(*t);
    return mismatch(column, "TEXT", value);
}

Result<std::int64_t> Row::i64(std::string_view column) const {
    auto v = opt_i64(column);
    if (!v) return v.failure();
    return v->value_or(0);
}

Result<std::optional<std::int64_t>> Row::opt_i64(std::string_view column) const {
    auto v = raw(column);
    if (!v) return v.failure();
    const Value& value = **v;
    if (std::holds_alternative<std::nullptr_t>(value)) return std::optional<std::int64_t>();
    if (auto i = std::get_if<std::int64_t>(&value)) return std::optional<std::int64_t>(*i);
    return mismatch(column, "INTEGER", value);
}

Result<std::optional<Blob>> Row::blob(std::string_view column) const {
    auto v = raw(column);
    if (!v) return v.failure();
    const Value& value = **v;
    if (std::holds_alternative<std::nullptr_t>(value)) return std::optional<Blob>();
    if (auto b = std::get_if<Blob>(&value)) return std::optional<Blob>(*b);
    return mismatch(column, "BLOB", value);
}

// ---- Conn ----

Result<std::unique_ptr<Conn>> Conn::open(const std::filesystem::path& file, bool create) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return fail(fmt::format("error returned from database: ({}) {}", rc, msg));
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Conn>(new Conn(db));
}

Conn::~Conn() { sqlite3_close_v2(db_); }

std::string Conn::last_error() const {
    return fmt::format("error returned from database: ({}) {}", sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Result<std::int64_t> Conn::exec(std::string_view sql, const Params& params) {
    Stmt st;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK)
        return fail(last_error());
    if (!st.s) return std::int64_t{0};  // empty statement
    if (bind_all(st.s, params) != SQLITE_OK) return fail(last_error());
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return fail(last_error());
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Status Conn::exec_script(std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = fmt::format("error returned from database: ({}) {}", sqlite3_extended_errcode(db_),
                                      err ? err : sqlite3_errmsg(db_));
        sqlite3_free(err);
        return fail(msg);
    }
    return {};
}

Result<std::vector<Row>> Conn::query(std::string_view sql, const Params& params) {
    Stmt st;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK)
        return fail(last_error());
    if (!st.s) return std::vector<Row>{};
    if (bind_all(st.s, params) != SQLITE_OK) return fail(last_error());
    const int n = sqlite3_column_count(st.s);
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(st.s, i));
    std::shared_ptr<const std::vector<std::string>> shared_names = names;
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        std::vector<Value> values;
        values.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) values.push_back(column_value(st.s, i));
        rows.emplace_back(shared_names, std::move(values));
    }
    if (rc != SQLITE_DONE) return fail(last_error());
    return rows;
}

Result<std::optional<Row>> Conn::query_one(std::string_view sql, const Params& params) {
    auto rows = query(sql, params);
    if (!rows) return rows.failure();
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
}

// ---- Pool ----

Result<std::shared_ptr<Pool>> Pool::open(const std::filesystem::path& file, unsigned size) {
    auto pool = std::shared_ptr<Pool>(new Pool());
    pool->file_ = file;
    for (unsigned i = 0; i < std::max(1u, size); ++i) {
        auto conn = Conn::open(file, true);
        if (!conn) return conn.failure();
        auto& c = **conn;
        if (sqlite3_busy_timeout(c.handle(), 5000) != SQLITE_OK) return fail("cannot set busy timeout");
        if (auto r = c.exec("PRAGMA journal_mode = WAL"); !r) return r.failure();
        if (auto r = c.exec("PRAGMA foreign_keys = ON"); !r) return r.failure();
        pool->idle_.push_back(std::move(*conn));
    }
    return pool;
}

Pool::Lease::~Lease() {
    if (conn_) pool_->give_back(std::move(conn_));
}

Pool::Lease Pool::acquire() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !idle_.empty(); });
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(conn));
}

void Pool::give_back(std::unique_ptr<Conn> conn) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(conn));
    }
    available_.notify_one();
}

Result<std::int64_t> Pool::exec(std::string_view sql, const Params& params) {
    auto lease = acquire();
    return lease->exec(sql, params);
}

Result<std::vector<Row>> Pool::query(std::string_view sql, const Params& params) {
    auto lease = acquire();
    return lease->query(sql, params);
}

Result<std::optional<Row>> Pool::query_one(std::string_view sql, const Params& params) {
    auto lease = acquire();
    return lease->query_one(sql, params);
}

}  // namespace olvane::db
