#pragma once

// Errors as values. A small stand-in for std::expected (C++23), which this toolchain's C++20
// mode does not offer: a result is either a value or an Error with a code and a message.

#include <string>
#include <utility>
#include <variant>

#include "platform/base/export.h"

namespace mv {

struct Error {
  int code = 0;         // errno value where one applies, else a module's own code
  std::string message;  // one line, for a person
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}
  Expected(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : T(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> state_;
};

// A result that carries no value.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

// An Error from the current errno, prefixed with what was being done.
MV_EXPORT Error ErrnoError(const std::string& what);

}  // namespace mv
