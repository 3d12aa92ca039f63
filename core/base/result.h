// A value or one user-facing sentence of a kind. Failures travel as values across module doors.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

#include "core/base/failure.h"

namespace mph {

// Holds either a value or a Failure, told apart by position in the variant, so the two stay
// distinct even if T were itself a Failure. Test ok() before reading: the wrong accessor trips an
// assert, and with asserts off std::get throws.
template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function can return a plain value or a Failure directly.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  // On a temporary the value is moved out, which also serves types that cannot be copied.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const std::string& error() const { return failure().message; }
  FailureKind kind() const { return failure().kind; }
  // The failure as it came, to hand on with its kind.
  const Failure& failure() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, Failure> v_;
};

// There is no value to store, so a flag replaces the variant; a default-constructed result is a
// success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure f) : ok_(false), failure_(std::move(f)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return failure().message; }
  FailureKind kind() const { return failure().kind; }
  const Failure& failure() const {
    assert(!ok_);
    return failure_;
  }

 private:
  bool ok_ = true;
  Failure failure_;
};

}  // namespace mph
