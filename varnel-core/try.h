// Error propagation for functions returning std::expected<T, std::string>.
//
// TRY(expr) evaluates expr; on an error it returns that error from the enclosing function,
// otherwise it yields the value. A GNU statement expression, so it needs GCC or clang.
#pragma once

#include <expected>
#include <string>
#include <utility>

#define TRY(...)                                                              \
  ({                                                                          \
    auto&& try_result_ = (__VA_ARGS__);                                       \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    *std::move(try_result_);                                                  \
  })

// For std::expected<void, std::string>, which has no value to yield.
#define TRY_VOID(...)                                                         \
  do {                                                                        \
    auto&& try_result_ = (__VA_ARGS__);                                       \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (0)
