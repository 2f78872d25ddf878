/*
 * Carries either a value or an error in one object. A function returns its value directly or the
 * result of fail, whose Unexpected wrapper converts to a Result of any value type.
 */
#pragma once
// A value or an error, returned across module boundaries instead of exceptions.
#include <string>
#include <utility>
#include <variant>

namespace velorin {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

// Chosen for string literals, so the error owns its text.
inline Unexpected<std::string> fail(const char* text) {
  return {std::string(text)};
}

struct Ok {};

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // Alternatives are picked by index, so T and E may be the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Unexpected<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Check ok() first: std::get throws std::bad_variant_access on the wrong alternative.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& error() const { return std::get<1>(v_); }
  E& error() { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Success without a value, or an error.
template <class E = std::string>
using Status = Result<Ok, E>;

inline Status<> ok() {
  return Ok{};
}

}  // namespace velorin
