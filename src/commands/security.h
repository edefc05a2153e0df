#pragma once
//! Passwords and private books: the salted password hash, the application
//! lock with its lockout, book passwords and journal books.
//!
//! Nothing here logs or prints a password, a salt or a hash.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "dispatcher.h"
#include "result.h"

namespace olvane::commands::security {

//! SipHash-1-3 under the all-zero 128-bit key.
std::uint64_t siphash13(const unsigned char* data, std::size_t size);

//! A fresh salt text: 16 bytes from the system's cryptographic random
//! source as 32 lower-case hex characters.
std::string gen_salt();

//! The stored hash text (64 lower-case hex characters) of `password` under
//! `salt`. The construction is part of the stored format: 10,000 rounds of
//! four SipHash-1-3 lanes over salt bytes, password, round number and state.
//! Salt texts are read pair by pair as hex bytes; pairs that are not hex
//! (odd leftovers and non-ASCII bytes included) give no byte.
std::string derive_hash(std::string_view password, std::string_view salt);

//! Whether a computed hash text equals the stored one, in time that does not
//! depend on where they differ.
bool hash_matches(std::string_view computed, std::string_view stored);

//! Wrong application passwords in a row that start a lockout.
inline constexpr std::uint32_t kMaxFailures = 5;
//! How long a lockout refuses every check.
inline constexpr std::chrono::seconds kLockoutLength{30};

using Clock = std::chrono::steady_clock;
//! The monotonic clock the lockout reads; tests pass their own.
using NowFn = std::function<Clock::time_point()>;

struct VerifyResult {
    bool success = false;
    std::uint64_t lockout_remaining_secs = 0;
    std::uint32_t failures = 0;
};
void to_json(Json& j, const VerifyResult& r);

struct LockStatus {
    bool locked = false;
    bool has_password = false;
    std::uint64_t lockout_remaining_secs = 0;
};
void to_json(Json& j, const LockStatus& s);

//! Stores a salted hash of the application password (hash and salt in one
//! transaction); the empty text removes the password.
Status set_app_password(AppState& state, const std::string& password);
//! Checks the application password. Checks are serialised, so the lockout
//! test, the check and the count act as one step: parallel wrong attempts
//! cannot get more than `kMaxFailures` passwords tried.
Result<VerifyResult> verify_app_password(AppState& state, LockoutState& lockout, const std::string& password,
                                         const NowFn& now = Clock::now);
//! `verify_app_password` for the process: a right password (or none stored)
//! also lifts the application lock and, when it held, rebuilds the menu.
Result<VerifyResult> unlock_app(AppState& state, AppHandle& app, LockoutState& lockout, const std::string& password,
                                const NowFn& now = Clock::now);
//! `locked` is the lock of this process; `has_password` whether one is stored.
Result<LockStatus> get_app_lock_status(AppState& state, LockoutState& lockout, const NowFn& now = Clock::now);
//! Whether the store holds an application password.
Result<bool> app_password_stored(olvane::db::Pool& pool);

//! Sets or (with the empty text) removes a book's password.
Status set_book_password(AppState& state, const std::string& book_id, const std::string& password);
//! Checks a book's password under the same lockout as the application's,
//! one per book: after `kMaxFailures` wrong ones in a row, every check is
//! refused with `kBookLockoutMessage` for `kLockoutLength`.
Result<bool> verify_book_password(AppState& state, const std::string& book_id, const std::string& password,
                                  const NowFn& now = Clock::now);
Result<bool> get_book_lock_status(AppState& state, const std::string& book_id);

//! The answer of every call that reaches a locked book's inside before its password was given in this process.
inline constexpr const char* kBookLockedMessage = "This book is locked";
//! The start of the answer to a book password check during its lockout.
inline constexpr const char* kBookLockoutMessage = "Too many wrong passwords for this book";
//! The master context of a new journal.
std::string journal_master_context(const std::string& title);

//! The day of a timestamp: its first ten bytes ("YYYY-MM-DD"), or an error
//! when it is shorter or the tenth byte ends inside a character.
Result<std::string> day_of(const std::string& now);

//! Creates a journal book with its first entry and, when a password is
//! given, its lock, all in one transaction.
Status create_journal_book(AppState& state, const std::string& id, const std::string& title, const std::string& author,
                           const std::string& now, const std::string& cover_color,
                           const std::optional<std::string>& password);
//! The id of the live node titled with the day of `now`, created as a new
//! top-level section after the book's last node when missing.
Result<std::string> ensure_journal_today(AppState& state, const std::string& book_id, const std::string& now);

void register_security_commands(Dispatcher& d);

}  // namespace olvane::commands::security
