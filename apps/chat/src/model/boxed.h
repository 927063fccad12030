// An optional value kept on the heap: what std::optional offers, in the room of one pointer.
// For fields that most records leave empty and that are large when set (a message's agent work,
// reference and attachment): a long history of records then takes a fraction of the memory.
// Copies are deep, like std::optional's.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace chat {

template <class T>
class Boxed {
  public:
    using value_type = T;

    Boxed() = default;
    Boxed(std::nullopt_t) {}
    Boxed(const std::optional<T>& value) {
        if (value) value_ = std::make_unique<T>(*value);
    }
    Boxed(std::optional<T>&& value) {
        if (value) value_ = std::make_unique<T>(std::move(*value));
    }
    template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, Boxed> &&
             !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
             std::constructible_from<T, U&&>) Boxed(U&& value)
        : value_(std::make_unique<T>(std::forward<U>(value))) {}

    Boxed(const Boxed& other)
        : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    template <class... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() { value_.reset(); }

    // The value as a std::optional (a copy).
    operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const Boxed& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    friend bool operator==(const Boxed& a, const T& b) { return a.has_value() && *a == b; }

  private:
    std::unique_ptr<T> value_;
};

}  // namespace chat
