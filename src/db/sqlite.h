#pragma once
//! A small RAII layer over SQLite: values, decoded rows, connections with
//! bound statements, and a pool shared by all commands.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "result.h"

struct sqlite3;

namespace olvane::db {

struct Blob {
    std::vector<unsigned char> bytes;
};

//! One SQL value: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

//! A parameter to bind. Optionals bind NULL when empty.
struct Param {
    Value value;
    Param(std::nullptr_t) : value(nullptr) {}
    Param(std::int64_t v) : value(v) {}
    Param(int v) : value(static_cast<std::int64_t>(v)) {}
    Param(bool v) : value(static_cast<std::int64_t>(v ? 1 : 0)) {}
    Param(double v) : value(v) {}
    Param(std::string v) : value(std::move(v)) {}
    Param(const char* v) : value(std::string(v)) {}
    Param(std::string_view v) : value(std::string(v)) {}
    Param(Blob v) : value(std::move(v)) {}
    template <class T>
    Param(const std::optional<T>& v) : value(nullptr) {
        if (v) value = Param(*v).value;
    }
};

using Params = std::vector<Param>;

//! One result row, read by column name. Getters follow the store's rules:
//! NULL reads as "" / 0 for required fields and as nullopt for optional ones;
//! a missing column or a value of another storage class is an error.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    Result<std::string> text(std::string_view column) const;
    Result<std::optional<std::string>> opt_text(std::string_view column) const;
    Result<std::int64_t> i64(std::string_view column) const;
    Result<std::optional<std::int64_t>> opt_i64(std::string_view column) const;
    Result<std::optional<Blob>> blob(std::string_view column) const;
    //! The raw value, or an error when the column is missing.
    Result<const Value*> raw(std::string_view column) const;

    const std::vector<Value>& values() const { return values_; }
    const std::vector<std::string>& names() const { return *names_; }

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
    // Records read columns mostly in select order: start the next search
    // after the last hit.
    mutable size_t hint_ = 0;
};

//! Decodes columns into record fields one at a time: the first failure is
//! kept and every later read is skipped, so a record reports what broke first.
struct FieldReader {
    std::optional<Error> error;

    template <class R, class F>
    void operator()(R result, F& field) {
        if (error) return;
        if (!result) error = result.failure();
        else field = std::move(*result);
    }
};

//! One open SQLite connection. Not thread-safe: use it from one thread at a time.
class Conn {
public:
    static Result<std::unique_ptr<Conn>> open(const std::filesystem::path& file, bool create);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    //! Runs one statement; answers the number of rows it changed.
    Result<std::int64_t> exec(std::string_view sql, const Params& params = {});
    //! Runs a script of several statements without parameters.
    Status exec_script(std::string_view sql);
    Result<std::vector<Row>> query(std::string_view sql, const Params& params = {});
    Result<std::optional<Row>> query_one(std::string_view sql, const Params& params = {});

    //! Runs `body` inside BEGIN IMMEDIATE ... COMMIT; any failure rolls back.
    template <class T>
    Result<T> transaction(const std::function<Result<T>(Conn&)>& body);
    //! Runs the reads of `body` on one snapshot (BEGIN ... COMMIT, taking no
    //! write lock): they all see the same commit, and writers go on meanwhile.
    template <class T>
    Result<T> read_transaction(const std::function<Result<T>(Conn&)>& body);

    sqlite3* handle() { return db_; }

private:
    explicit Conn(sqlite3* db) : db_(db) {}
    //! `body` between `begin` and COMMIT; any failure rolls back.
    template <class T>
    Result<T> run_in_transaction(std::string_view begin, const std::function<Result<T>(Conn&)>& body);
    std::string last_error() const;
    sqlite3* db_;
};

//! A fixed set of connections to one database file, shared by all commands.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    //! Opens `size` connections with WAL, foreign keys and a wait of about
    //! 5 s for another connection's write lock.
    static Result<std::shared_ptr<Pool>> open(const std::filesystem::path& file, unsigned size = 8);

    class Lease {
    public:
        Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
        Lease(Lease&&) = default;
        ~Lease();
        Conn& operator*() { return *conn_; }
        Conn* operator->() { return conn_.get(); }

    private:
        Pool* pool_;
        std::unique_ptr<Conn> conn_;
    };

    //! Takes a connection, waiting while all are in use.
    Lease acquire();

    Result<std::int64_t> exec(std::string_view sql, const Params& params = {});
    Result<std::vector<Row>> query(std::string_view sql, const Params& params = {});
    Result<std::optional<Row>> query_one(std::string_view sql, const Params& params = {});
    template <class T>
    Result<T> transaction(const std::function<Result<T>(Conn&)>& body) {
        auto lease = acquire();
        return lease->transaction<T>(body);
    }

    const std::filesystem::path& file() const { return file_; }

    //! Keeps `guard` (the data folder's lock) until the last connection has closed.
    void keep_until_closed(std::shared_ptr<const void> guard) { guard_ = std::move(guard); }

private:
    void give_back(std::unique_ptr<Conn> conn);
    // Declared first, so it is let go after the connections.
    std::shared_ptr<const void> guard_;
    std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Conn>> idle_;
};

template <class T>
Result<T> Conn::run_in_transaction(std::string_view begin, const std::function<Result<T>(Conn&)>& body) {
    if (auto begun = exec(begin); !begun) return begun.failure();
    Result<T> result = body(*this);
    if (!result) {
        (void)exec("ROLLBACK");
        return result;
    }
    if (auto committed = exec("COMMIT"); !committed) {
        (void)exec("ROLLBACK");
        return committed.failure();
    }
    return result;
}

template <class T>
Result<T> Conn::transaction(const std::function<Result<T>(Conn&)>& body) {
    return run_in_transaction<T>("BEGIN IMMEDIATE", body);
}

template <class T>
Result<T> Conn::read_transaction(const std::function<Result<T>(Conn&)>& body) {
    // Nothing is written: the commit only lets the snapshot go.
    return run_in_transaction<T>("BEGIN", body);
}

//! Decodes every row with `read`; the first failure fails the whole list.
template <class T, class F>
Result<std::vector<T>> map_rows(const std::vector<Row>& rows, F read) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        Result<T> item = read(row);
        if (!item) return item.failure();
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace olvane::db
