/*
 * Runs SQL through SQLite and turns its answers into results or error texts. A pool opens a fixed
 * number of connections and lends each to one user at a time; the connection prepares a statement,
 * binds the parameters, steps it and either copies the rows out or shows them in place to a
 * visitor. Before preparing anything, each of these paths asks the fault hook whether this
 * statement should fail. The hook's counters are shared by the whole process, while a connection's
 * error text belongs to that connection and must be read before its next call.
 */
#include "db/sqlite.h"

#include "db/fault.h"
#include "db/row_view.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace olvane::db {

namespace {

// The cases follow the order of the alternatives in Value; reordering those changes the names
// given here.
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

// The busy handler of the pool's connections, while another connection
// holds the write lock. SQLite's own timeout sleeps 1, 2, 5, 10 ms and more
// between its tries, so a save that met the end of another connection's
// commit slept on for a millisecond or more after the lock was free. These
// tries come every 0.1 ms for the first 2 ms, then every millisecond, and
// give up ("database is locked") after about 5 s, as the timeout did.
int wait_for_write_lock(void*, int tries) {
    using namespace std::chrono_literals;
    // The sleeps add up to 20 × 0.1 ms + 4998 × 1 ms = 5 s. SQLite counts tries from 0, so tries 0
    // to 19 are the short ones and try 5018 returns 0, which makes SQLite answer with the busy
    // error.
    constexpr int kFineTries = 20, kCoarseTries = 4998;
    if (tries >= kFineTries + kCoarseTries) return 0;
    std::this_thread::sleep_for(tries < kFineTries ? 100us : 1ms);
    return 1;
}

// RAII for one prepared statement.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    // Finalizing null does nothing, so early returns after a failed prepare or an empty statement
    // need no case of their own.
    ~Stmt() { sqlite3_finalize(s); }
};

// Binds the values in order to the statement's parameters, which SQLite numbers from 1, and stops
// at the first refusal, for instance when there are more values than placeholders.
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
            // SQLITE_TRANSIENT makes SQLite take its own copy, so the parameters need not outlive
            // this call.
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
            // The text is fetched before its length: this order gives the length in UTF-8 bytes,
            // and building the string from it keeps embedded zero bytes.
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
    // The search starts just after the column found last and wraps round, so getters called in the
    // order of the SELECT hit at the first try. With 4 columns and the hint at 4, it starts at (4
    // + 0) % 4 = 0. When two columns share a name, the one found depends on the hint, so give them
    // aliases. Reading moves the hint even on a const row, so threads must not read one row at the
    // same time.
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

// NULL and an empty text give the same answer here; use opt_text where the difference matters.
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

// The storage class must match: a REAL 3.0 or a TEXT "3" is an error, not converted to 3.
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

// ---- RowView ----

namespace {

const char* column_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// Takes the type the getter already read, because SQLite leaves the type undefined once a value
// has been converted.
Error view_mismatch(sqlite3_stmt* s, int column, const char* wanted, int type) {
    return fail(fmt::format("error occurred while decoding column \"{}\": mismatched types; {} is not compatible with SQL type {}",
                            sqlite3_column_name(s, column), wanted, column_class_name(type)));
}

}  // namespace

Result<std::optional<std::string_view>> RowView::opt_text(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type == SQLITE_NULL) return std::optional<std::string_view>();
    if (type != SQLITE_TEXT) return view_mismatch(stmt_, column, "TEXT", type);
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The view points into SQLite's own memory and ends with the next step or the finalizing of
    // the statement; a caller that keeps the text must copy it.
    return std::optional<std::string_view>(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))));
}

Result<std::string_view> RowView::text(int column) const {
    auto v = opt_text(column);
    if (!v) return v.failure();
    return v->value_or(std::string_view());
}

Result<std::optional<std::int64_t>> RowView::opt_i64(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>();
    if (type != SQLITE_INTEGER) return view_mismatch(stmt_, column, "INTEGER", type);
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::int64_t> RowView::i64(int column) const {
    auto v = opt_i64(column);
    if (!v) return v.failure();
    return v->value_or(0);
}

// ---- fault injection ----

namespace fault {
namespace {
std::atomic<bool> g_active{false};
std::atomic<std::int64_t> g_counted{0};
std::atomic<std::int64_t> g_nth{0};
std::atomic<int> g_code{0};
std::atomic<bool> g_fired{false};
}  // namespace

// Restarts the count and clears the fired mark, so nth is counted from this call.
void arm(std::int64_t nth, int code) {
    g_counted = 0;
    g_fired = false;
    g_code = code;
    g_nth = nth;
    g_active = true;
}

// The count is raised before it is compared and so starts at 1; an nth of 0 matches no statement.
void count_only() { arm(0, 0); }

// Leaves the count and the fired mark as they are, so a test can still read them afterwards.
void disarm() { g_active = false; }

std::int64_t counted() { return g_counted.load(); }

bool fired() { return g_fired.load(); }
}  // namespace fault

namespace {

// The simulated fault for the statement about to run on `db_`, if it is the armed one.
std::optional<Error> injected_fault(sqlite3* db_) {
    if (!fault::g_active.load(std::memory_order_relaxed)) return std::nullopt;
    const std::int64_t n = ++fault::g_counted;
    // Equality makes the fault strike once: armed with 3, statements 1 and 2 run, the third fails
    // and the fourth runs again.
    if (n != fault::g_nth.load()) return std::nullopt;
    fault::g_fired = true;
    const int code = fault::g_code.load();
    // Autocommit is off while a transaction is open. The rollback goes straight to SQLite, so it
    // is not counted as a statement, and the connection is back in autocommit mode when the caller
    // sees the error.
    if (!sqlite3_get_autocommit(db_)) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail(fmt::format("error returned from database: ({}) {}", code, sqlite3_errstr(code)));
}

}  // namespace

// ---- Conn ----

Result<std::unique_ptr<Conn>> Conn::open(const std::filesystem::path& file, bool create) {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's own locking per connection, so a connection must not be used by two
    // threads at once; the pool keeps to this by lending each one to a single lease.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It carries the message and
        // must still be closed; without one, the text comes from the code alone.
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

// Runs the first statement of the text and ignores whatever follows it; several statements need
// exec_script. The return value is built before the statement is finalized, so the error text is
// still that of the failing call.
Result<std::int64_t> Conn::exec(std::string_view sql, const Params& params) {
    if (auto injected = injected_fault(db_)) return *injected;
    Stmt st;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK)
        return fail(last_error());
    if (!st.s) return std::int64_t{0};  // empty statement
    if (bind_all(st.s, params) != SQLITE_OK) return fail(last_error());
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return fail(last_error());
    // SQLite updates this number for INSERT, UPDATE and DELETE alone; after a statement such as
    // CREATE TABLE it is still that of an earlier change.
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Status Conn::exec_script(std::string_view sql) {
    // The whole script counts as one statement for the fault hook. Without a surrounding
    // transaction, statements before a failing one keep their effect.
    if (auto injected = injected_fault(db_)) return *injected;
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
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
    if (auto injected = injected_fault(db_)) return *injected;
    Stmt st;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK)
        return fail(last_error());
    if (!st.s) return std::vector<Row>{};
    if (bind_all(st.s, params) != SQLITE_OK) return fail(last_error());
    const int n = sqlite3_column_count(st.s);
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(st.s, i));
    // One list of names serves all rows of the result and lives as long as the last of them.
    std::shared_ptr<const std::vector<std::string>> shared_names = names;
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        std::vector<Value> values;
        values.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) values.push_back(column_value(st.s, i));
        rows.emplace_back(shared_names, std::move(values));
    }
    // A failure part way through drops the rows already read, so a caller does not mistake a
    // partial result for a whole one.
    if (rc != SQLITE_DONE) return fail(last_error());
    return rows;
}

Status each_row(Conn& conn, std::string_view sql, const Params& params, const std::function<Status(const RowView&)>& visit) {
    sqlite3* db = conn.handle();
    if (auto injected = injected_fault(db)) return *injected;
    auto error = [&] {
        return fail(fmt::format("error returned from database: ({}) {}", sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
    };
    Stmt st;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK) return error();
    if (!st.s) return {};
    if (bind_all(st.s, params) != SQLITE_OK) return error();
    // One view serves the whole loop: it reads whatever row the statement stands on, so the
    // visitor must not keep it or its texts for later.
    const RowView view(st.s);
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        // Leaving early finalizes the statement through Stmt, which also ends its read.
        if (auto visited = visit(view); !visited) return visited;
    }
    if (rc != SQLITE_DONE) return error();
    return {};
}

Result<std::optional<Row>> Conn::query_one(std::string_view sql, const Params& params) {
    // Reads the whole result and keeps its first row, so a query that can match many rows should
    // carry a LIMIT.
    auto rows = query(sql, params);
    if (!rows) return rows.failure();
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
}

// ---- Pool ----

Result<std::shared_ptr<Pool>> Pool::open(const std::filesystem::path& file, unsigned size) {
    auto pool = std::shared_ptr<Pool>(new Pool());
    pool->file_ = file;
    // A size of 0 still opens one connection; with none, acquire would wait forever. If a later
    // connection fails, the ones already opened close with the pool.
    for (unsigned i = 0; i < std::max(1u, size); ++i) {
        auto conn = Conn::open(file, true);
        if (!conn) return conn.failure();
        auto& c = **conn;
        // Set before the first statement, so the switch to WAL below also waits for a lock instead
        // of failing at once.
        if (sqlite3_busy_handler(c.handle(), wait_for_write_lock, nullptr) != SQLITE_OK)
            return fail("cannot set the wait for a locked database");
        if (auto r = c.exec("PRAGMA journal_mode = WAL"); !r) return r.failure();
        // SQLite keeps this setting per connection, not in the file, so each one needs it.
        if (auto r = c.exec("PRAGMA foreign_keys = ON"); !r) return r.failure();
        pool->idle_.push_back(std::move(*conn));
    }
    return pool;
}

Pool::Lease::~Lease() {
    // A lease that was moved from has no connection left to return.
    if (conn_) pool_->give_back(std::move(conn_));
}

Pool::Lease Pool::acquire() {
    std::unique_lock lock(mutex_);
    // There is no time limit. A thread that asks for a second lease while keeping its first can
    // wait forever once no connection is idle.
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
    // One connection came back, so one waiter is woken, after the mutex is free for it to take.
    available_.notify_one();
}

Result<std::int64_t> Pool::exec(std::string_view sql, const Params& params) {
    // The lease lasts for this one call, and the next call may get another connection. Statements
    // that belong together, such as those of a transaction, must run on a single lease from
    // acquire.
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
