#include "commands/security.h"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "menu/menu.h"
#include "utils/random.h"
#include "utils/safe_path.h"
#include "utils/text.h"

namespace olvane::commands::security {

using olvane::db::Conn;
using olvane::db::Row;

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Whole-word copies on little-endian machines keep loads and stores at
// full width; the byte loops are the portable fallback.
inline std::uint64_t load_le64(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    } else {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
}

inline void store_le64(unsigned char* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ull;
    std::uint64_t v1 = 0x646f72616e646f6dull;
    std::uint64_t v2 = 0x6c7967656e657261ull;
    std::uint64_t v3 = 0x7465646279746573ull;

    inline void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// The bytes a salt text stands for. Each two-byte pair from the start that
// reads as a base-16 byte ("3f", "3F", or "+" and one digit) gives one byte;
// other pairs, and a last byte without a partner, give none. Reading bytes
// rather than characters keeps odd or non-ASCII stored salts harmless.
std::vector<unsigned char> salt_bytes(std::string_view salt) {
    std::vector<unsigned char> out;
    out.reserve(salt.size() / 2);
    for (std::size_t i = 0; i + 1 < salt.size(); i += 2) {
        const int lo = utils::hex_value(salt[i + 1]);
        if (lo < 0) continue;
        const int hi = utils::hex_value(salt[i]);
        if (hi >= 0) out.push_back(static_cast<unsigned char>(hi * 16 + lo));
        else if (salt[i] == '+') out.push_back(static_cast<unsigned char>(lo));
    }
    return out;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

// Whole seconds left until `until`, the fraction dropped.
std::uint64_t seconds_left(Clock::time_point until, Clock::time_point now) {
    if (until <= now) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(until - now).count());
}

// A stored text column: a NULL or a value of another storage class counts
// as the empty text.
std::string stored_text(const Row& row, std::string_view column) {
    auto raw = row.raw(column);
    if (!raw) return {};
    if (const auto* s = std::get_if<std::string>(*raw)) return *s;
    return {};
}

constexpr const char* kUpsertSetting =
    "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

struct StoredAppLock {
    std::string hash;
    std::string salt;
};

// Both settings rows in one read, so a concurrent change of the password
// never pairs a new hash with an old salt.
Result<StoredAppLock> read_app_lock(olvane::db::Pool& pool) {
    auto rows = pool.query("SELECT key, value FROM settings WHERE key IN ('app_lock_hash', 'app_lock_salt')");
    if (!rows) return rows.failure();
    StoredAppLock lock;
    for (const auto& row : *rows) {
        const std::string key = stored_text(row, "key");
        if (key == "app_lock_hash") lock.hash = stored_text(row, "value");
        else if (key == "app_lock_salt") lock.salt = stored_text(row, "value");
    }
    return lock;
}

// One verification at a time: the lockout test, the password check and the
// count that follows it must not interleave with another attempt, or
// parallel wrong attempts would all be tried before the lockout starts.
// The lockout record's own lock stays short; this one only orders attempts.
std::mutex& attempt_mutex() {
    static std::mutex m;
    return m;
}

constexpr const char* kInsertEntry =
    "INSERT INTO nodes (id, type, title, parent_id, position, collapsed, word_goal, created_at, updated_at, book_id) "
    "VALUES (?, 'section', ?, NULL, ?, 0, 0, ?, ?, ?)";

}  // namespace

std::uint64_t siphash13(const unsigned char* data, std::size_t size) {
    SipState s;
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = load_le64(data + i);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
    for (std::size_t i = 0; i < size % 8; ++i) last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string gen_salt() { return utils::random_hex(16); }

std::string derive_hash(std::string_view password, std::string_view salt) {
    constexpr std::size_t kRounds = 10000;
    constexpr std::size_t kStateSize = 32;
    const std::vector<unsigned char> salt_b = salt_bytes(salt);

    // One message buffer for every run: lane (8) | buffer length (8) |
    // salt bytes | password | round (8) | state (32). Only the lane, the
    // round and the state change between runs.
    const std::size_t buffer_size = salt_b.size() + password.size() + 8 + kStateSize;
    std::vector<unsigned char> message(16 + buffer_size);
    unsigned char* p = message.data();
    store_le64(p + 8, static_cast<std::uint64_t>(buffer_size));
    std::size_t at = 16;
    if (!salt_b.empty()) std::memcpy(p + at, salt_b.data(), salt_b.size());
    at += salt_b.size();
    if (!password.empty()) std::memcpy(p + at, password.data(), password.size());
    at += password.size();
    unsigned char* round_at = p + at;
    unsigned char* state_at = round_at + 8;
    std::memset(state_at, 0, kStateSize);

    std::uint64_t lanes[4];
    for (std::size_t r = 0; r < kRounds; ++r) {
        store_le64(round_at, static_cast<std::uint64_t>(r));
        for (std::uint64_t i = 0; i < 4; ++i) {
            store_le64(p, i);
            lanes[i] = siphash13(p, message.size());
        }
        for (int i = 0; i < 4; ++i) store_le64(state_at + 8 * i, lanes[i]);
    }
    return to_hex(state_at, kStateSize);
}

bool hash_matches(std::string_view computed, std::string_view stored) {
    // Hash texts have a fixed, public length; only the characters are secret.
    if (computed.size() != stored.size() || computed.empty()) return false;
    return sodium_memcmp(computed.data(), stored.data(), computed.size()) == 0;
}

void to_json(Json& j, const VerifyResult& r) {
    RecordWriter(j, 3)
        .add("success", r.success)
        .add("lockout_remaining_secs", r.lockout_remaining_secs)
        .add("failures", r.failures);
}

void to_json(Json& j, const LockStatus& s) {
    RecordWriter(j, 3)
        .add("locked", s.locked)
        .add("has_password", s.has_password)
        .add("lockout_remaining_secs", s.lockout_remaining_secs);
}

Status set_app_password(AppState& state, const std::string& password) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    std::string hash, salt;
    if (!password.empty()) {
        salt = gen_salt();
        hash = derive_hash(password, salt);
    }
    // The hash is computed before the write transaction starts, so the
    // database is not held while it runs.
    auto written = (*pool)->transaction<bool>([&](Conn& conn) -> Result<bool> {
        if (auto r = conn.exec(kUpsertSetting, {"app_lock_hash", hash}); !r) return r.failure();
        if (auto r = conn.exec(kUpsertSetting, {"app_lock_salt", salt}); !r) return r.failure();
        return true;
    });
    if (!written) return written.failure();
    return {};
}

namespace {

enum class Verdict { NoPassword, Right, Wrong };

// One check of a password under its lockout: refused at once while a
// lockout runs (the password is not looked at), else `check` decides and a
// wrong password counts towards the next lockout. `refused`, when given,
// tells whether the lockout refused the check.
template <class Check>
Result<VerifyResult> throttled(LockoutState& lockout, const NowFn& now, Check check, bool* refused = nullptr) {
    std::lock_guard attempt(attempt_mutex());
    {
        std::lock_guard guard(lockout.mutex);
        if (lockout.locked_until) {
            const auto t = now();
            if (*lockout.locked_until > t) {
                if (refused) *refused = true;
                return VerifyResult{false, seconds_left(*lockout.locked_until, t), lockout.failures};
            }
            lockout.locked_until.reset();
            lockout.failures = 0;
        }
    }
    Result<Verdict> verdict = check();
    if (!verdict) return verdict.failure();
    if (*verdict == Verdict::NoPassword) return VerifyResult{true, 0, 0};

    std::lock_guard guard(lockout.mutex);
    if (*verdict == Verdict::Right) {
        lockout.failures = 0;
        lockout.locked_until.reset();
        return VerifyResult{true, 0, 0};
    }
    if (lockout.failures < std::numeric_limits<std::uint32_t>::max()) ++lockout.failures;
    if (lockout.failures >= kMaxFailures) lockout.locked_until = now() + kLockoutLength;
    std::uint64_t remaining = 0;
    if (lockout.locked_until) remaining = seconds_left(*lockout.locked_until, now());
    return VerifyResult{false, remaining, lockout.failures};
}

}  // namespace

Result<VerifyResult> verify_app_password(AppState& state, LockoutState& lockout, const std::string& password,
                                         const NowFn& now) {
    return throttled(lockout, now, [&]() -> Result<Verdict> {
        auto pool = db_pool(state);
        if (!pool) return pool.failure();
        auto stored = read_app_lock(**pool);
        if (!stored) return stored.failure();
        if (stored->hash.empty()) return Verdict::NoPassword;
        return hash_matches(derive_hash(password, stored->salt), stored->hash) ? Verdict::Right : Verdict::Wrong;
    });
}

Result<bool> app_password_stored(olvane::db::Pool& pool) {
    auto stored = read_app_lock(pool);
    if (!stored) return stored.failure();
    return !stored->hash.empty();
}

Result<VerifyResult> unlock_app(AppState& state, AppHandle& app, LockoutState& lockout, const std::string& password,
                                const NowFn& now) {
    auto verdict = verify_app_password(state, lockout, password, now);
    if (!verdict || !verdict->success) return verdict;
    if (state.set_app_lock(AppLock::Open) != AppLock::Open) {
        // The locked menu named no book: show the recent ones again. The
        // unlock stands even when the menu cannot be rebuilt.
        (void)menu::refresh_recent_books(state, app, state.menu());
    }
    return verdict;
}

Result<LockStatus> get_app_lock_status(AppState& state, LockoutState& lockout, const NowFn& now) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto stored = read_app_lock(**pool);
    if (!stored) return stored.failure();
    std::uint64_t remaining = 0;
    {
        std::lock_guard guard(lockout.mutex);
        if (lockout.locked_until) {
            const auto t = now();
            if (*lockout.locked_until > t) {
                remaining = seconds_left(*lockout.locked_until, t);
            } else {
                lockout.locked_until.reset();
                lockout.failures = 0;
            }
        }
    }
    const bool has = !stored->hash.empty();
    return LockStatus{state.app_locked(), has, remaining};
}

Status set_book_password(AppState& state, const std::string& book_id, const std::string& password) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    std::optional<std::string> hash, salt;
    if (!password.empty()) {
        salt = gen_salt();
        hash = derive_hash(password, *salt);
    }
    // One statement writes both columns, so they always belong together.
    auto updated = (*pool)->exec("UPDATE books SET lock_hash = ?, lock_salt = ? WHERE id = ?", {hash, salt, book_id});
    if (!updated) return updated.failure();
    if (*updated == 0) return fail("Book not found: " + utils::lossy_utf8(book_id));
    // The writer has just chosen it: the book stays open in this process.
    if (hash && *updated > 0) state.mark_book_unlocked(book_id);
    return {};
}

Result<bool> verify_book_password(AppState& state, const std::string& book_id, const std::string& password,
                                  const NowFn& now) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    bool known = true;
    bool refused = false;
    auto verdict = throttled(state.book_lockout(book_id), now, [&]() -> Result<Verdict> {
        auto row = (*pool)->query_one("SELECT lock_hash, lock_salt FROM books WHERE id = ?", {book_id});
        if (!row) return row.failure();
        if (!*row) {
            known = false;
            return Verdict::NoPassword;
        }
        const std::string hash = stored_text(**row, "lock_hash");
        if (hash.empty()) return Verdict::NoPassword;
        return hash_matches(derive_hash(password, stored_text(**row, "lock_salt")), hash) ? Verdict::Right
                                                                                          : Verdict::Wrong;
    }, &refused);
    if (!verdict) return verdict.failure();
    if (!known) return false;
    // The fifth wrong password in a row is answered as wrong; the lockout refuses the ones after it.
    if (refused)
        return fail(fmt::format("{}: try again in {} seconds", kBookLockoutMessage,
                                std::max<std::uint64_t>(1, verdict->lockout_remaining_secs)));
    if (verdict->success) state.mark_book_unlocked(book_id);
    return verdict->success;
}

Result<bool> get_book_lock_status(AppState& state, const std::string& book_id) {
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    auto row = (*pool)->query_one("SELECT lock_hash FROM books WHERE id = ?", {book_id});
    if (!row) return row.failure();
    if (!*row) return false;
    return !stored_text(**row, "lock_hash").empty();
}

std::string journal_master_context(const std::string& title) {
    return "---\n# " + title +
           " \xE2\x80\x94 Journal\n\n## About This Journal\nPersonal diary and reflections.\n\n"
           "## AI Assistant Hints\nWhen analyzing entries, focus on patterns, emotions, and growth.\n"
           "Be empathetic. Never judge.\n---";
}

Result<std::string> day_of(const std::string& now) {
    // A continuation byte at index 10 means the tenth byte ends inside a character.
    const bool cut_inside = now.size() > 10 && (static_cast<unsigned char>(now[10]) & 0xC0) == 0x80;
    if (now.size() < 10 || cut_inside)
        return fail("Invalid timestamp: expected a time starting with YYYY-MM-DD, got '" + utils::lossy_utf8(now) + "'");
    return now.substr(0, 10);
}

Status create_journal_book(AppState& state, const std::string& id, const std::string& title, const std::string& author,
                           const std::string& now, const std::string& cover_color,
                           const std::optional<std::string>& password) {
    // Everything that can be refused or computed comes before the first write.
    if (auto checked = utils::check_book_id(id); !checked) return checked.failure();
    auto day = day_of(now);
    if (!day) return day.failure();
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    std::optional<std::string> hash, salt;
    if (password && !password->empty()) {
        salt = gen_salt();
        hash = derive_hash(*password, *salt);
    }
    const std::string entry_id = utils::uuid_v4();
    // The book, its first entry and its lock land together or not at all:
    // a journal meant to be protected is never stored without its password.
    auto created = (*pool)->transaction<bool>([&](Conn& conn) -> Result<bool> {
        auto book = conn.exec(
            "INSERT INTO books (id, title, author, created_at, updated_at, word_goal, daily_word_goal, cover_color, "
            "master_context, book_type, lock_hash, lock_salt) VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?, 'journal', ?, ?)",
            {id, title, author, now, now, cover_color, journal_master_context(title), hash, salt});
        if (!book) return book.failure();
        auto entry = conn.exec(kInsertEntry, {entry_id, *day, 0, now, now, id});
        if (!entry) return entry.failure();
        return true;
    });
    if (!created) return created.failure();
    // The writer has just chosen the password: the new journal opens without it.
    if (hash) state.mark_book_unlocked(id);
    return {};
}

Result<std::string> ensure_journal_today(AppState& state, const std::string& book_id, const std::string& now) {
    auto day = day_of(now);
    if (!day) return day.failure();
    auto pool = db_pool(state);
    if (!pool) return pool.failure();
    // Look-up and insert in one write transaction, so two calls for the same
    // day cannot both add an entry.
    return (*pool)->transaction<std::string>([&](Conn& conn) -> Result<std::string> {
        // Entries go into journals only: another book would gain a dated section.
        auto book = conn.query_one("SELECT book_type FROM books WHERE id = ?", {book_id});
        if (!book) return book.failure();
        if (!*book) return fail("Book not found: " + utils::lossy_utf8(book_id));
        if (stored_text(**book, "book_type") != "journal") return fail("Not a journal: " + utils::lossy_utf8(book_id));
        auto found = conn.query_one("SELECT id FROM nodes WHERE book_id = ? AND deleted_at IS NULL AND title = ? LIMIT 1",
                                    {book_id, *day});
        if (!found) return found.failure();
        if (*found) return (*found)->text("id");
        auto last = conn.query_one("SELECT MAX(position) AS last FROM nodes WHERE book_id = ? AND deleted_at IS NULL",
                                   {book_id});
        if (!last) return last.failure();
        std::int64_t position = 0;
        if (*last) {
            auto value = (*last)->opt_i64("last");
            if (!value) return value.failure();
            if (*value) {
                if (**value == std::numeric_limits<std::int64_t>::max())
                    return fail("Cannot add an entry after position " + std::to_string(**value));
                position = **value + 1;
            }
        }
        const std::string entry_id = utils::uuid_v4();
        auto entry = conn.exec(kInsertEntry, {entry_id, *day, position, now, now, book_id});
        if (!entry) return entry.failure();
        return entry_id;
    });
}

void register_security_commands(Dispatcher& d) {
    d.add("set_app_password", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto password = a.text("password");
        if (!a.ok()) return a.failure();
        return json_result(set_app_password(c.state, password));
    });
    d.add("verify_app_password", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto password = a.text("password");
        if (!a.ok()) return a.failure();
        return json_result(unlock_app(c.state, c.app, c.lockout, password));
    }, allowed_while_locked);
    d.add("get_app_lock_status", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        if (!a.ok()) return a.failure();
        return json_result(get_app_lock_status(c.state, c.lockout));
    }, allowed_while_locked);
    // Both read the stored password: right after the start they wait for the store as every other call does.
    d.set_waits_for_store("verify_app_password");
    d.set_waits_for_store("get_app_lock_status");
    d.add("set_book_password", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto password = a.text("password");
        if (!a.ok()) return a.failure();
        return json_result(set_book_password(c.state, book_id, password));
    });
    d.add("verify_book_password", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto password = a.text("password");
        if (!a.ok()) return a.failure();
        return json_result(verify_book_password(c.state, book_id, password));
    });
    d.add("get_book_lock_status", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        if (!a.ok()) return a.failure();
        return json_result(get_book_lock_status(c.state, book_id));
    });
    d.add("create_journal_book", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto id = a.text("id");
        auto title = a.text("title");
        auto author = a.text("author");
        auto now = a.text("now");
        auto cover_color = a.text("coverColor");
        auto password = a.opt_text("password");
        if (!a.ok()) return a.failure();
        return json_result(create_journal_book(c.state, id, title, author, now, cover_color, password));
    });
    d.add("ensure_journal_today", Runs::Task, [](Args& a, Context& c) -> Result<Json> {
        auto book_id = a.text("bookId");
        auto now = a.text("now");
        if (!a.ok()) return a.failure();
        return json_result(ensure_journal_today(c.state, book_id, now));
    });
}

}  // namespace olvane::commands::security
