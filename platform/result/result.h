// A value or an error, in the shape of C++23's std::expected (not available to us in C++20).
// Errors are values in this code base: nothing here throws, and every library names its own
// error type with `template <class T> using Result = welm::Expected<T, Error>;`.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace welm {

// Wraps an error so that Expected can tell it apart from a value even when T and E are the same
// type, as in an Expected of string with string errors.
template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& { return error_; }
    E& error() & { return error_; }
    // On an rvalue the error is moved out rather than copied.
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

// The stored type is the argument's type with references and cv removed, so unexpected(Err{...})
// gives Unexpected<Err> and a std::string expression gives Unexpected<std::string>.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Holds the value at variant index 0 and the error at index 1; nodiscard makes an ignored result a
// warning.
template <class T, class E>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    // Exists only when T can be default-constructed, and then holds a value-initialised value, not
    // an error.
    Expected()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    Expected(const T& value) : v_(std::in_place_index<0>, value) {}
    Expected(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Accepts anything T can be built from, e.g. a string literal for Expected<std::string, E>; T
    // itself, Expected and Unexpected<E> are excluded so they reach their own overloads.
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Expected> &&
                 !std::is_same_v<std::decay_t<U>, Unexpected<E>>)
    Expected(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    // The error type G only has to convert to E.
    template <class G>
    Expected(const Unexpected<G>& u) : v_(std::in_place_index<1>, E(u.error())) {}
    template <class G>
    Expected(Unexpected<G>&& u) : v_(std::in_place_index<1>, E(std::move(u).error())) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Calling value on an error breaks a precondition that only assert checks.
    T& value() & {
        assert(has_value());
        return *std::get_if<0>(&v_);
    }
    const T& value() const& {
        assert(has_value());
        return *std::get_if<0>(&v_);
    }
    T&& value() && {
        assert(has_value());
        return std::move(*std::get_if<0>(&v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Returns a copy of the value, or fallback converted to T.
    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    E& error() & {
        assert(!has_value());
        return *std::get_if<1>(&v_);
    }
    const E& error() const& {
        assert(!has_value());
        return *std::get_if<1>(&v_);
    }
    E&& error() && {
        assert(!has_value());
        return std::move(*std::get_if<1>(&v_));
    }

private:
    std::variant<T, E> v_;
};

// The void form keeps a flag and an error that stays default-constructed until an Unexpected
// replaces it, so E must be default-constructible; a default-built one means success.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    Expected(const Unexpected<G>& u) : error_(E(u.error())), ok_(false) {}
    template <class G>
    Expected(Unexpected<G>&& u) : error_(E(std::move(u).error())), ok_(false) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const { assert(ok_); }

    E& error() & {
        assert(!ok_);
        return error_;
    }
    const E& error() const& {
        assert(!ok_);
        return error_;
    }
    E&& error() && {
        assert(!ok_);
        return std::move(error_);
    }

private:
    E error_{};
    bool ok_ = true;
};

}  // namespace welm
