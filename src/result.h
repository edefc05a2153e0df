/*
 * Carries either a value or an error text out of a function. The general template keeps both sides
 * in one variant, while the void form has no value to store and uses a flag. Callers test ok()
 * before they read either side.
 */
#pragma once
//! Errors as values: every command and store operation answers a `Result`.
#include <string>
#include <utility>
#include <variant>

namespace olvane {

//! The failure side of a `Result`: one human-readable text.
struct Error {
    std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // The side is chosen by index, not by type, and ok() later reads that index: 0 is success, 1
    // is failure.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    template <class U>
        requires(std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Error>)
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the value of a failed result throws std::bad_variant_access, and so does reading the
    // error of a successful one.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).message; }
    //! The failure, for passing it on unchanged: `return r.failure();`
    Error failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // On success this gives an empty text and does not throw, unlike the general template.
    const std::string& error() const { return error_.message; }
    Error failure() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace olvane
