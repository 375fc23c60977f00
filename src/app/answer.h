// Answering a command: a handler's value becomes compact JSON text, an error (text and kind) is
// passed on unchanged. Records are written by the `to_json(const Record&)` of their own module,
// found by argument-dependent lookup (`state::to_json(const PublicSettings&)`).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "common/json_parse.h"
#include "common/result.h"
#include "shell/reply.h"
#include "shell/routing.h"

namespace app {

// The rejection texts of the command layer itself (of kind app.unexpected_failure).
std::string conversion_failed_text(std::string_view command, std::string_view reason);
std::string unexpected_failure_text(std::string_view command, std::string_view reason);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class A>
struct IsVector<std::vector<bool, A>> : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
concept HasRecordWriter = requires(const T& v) {
  to_json(v);
};

template <class T>
common::OJson to_answer_json(const T& v) {
  if constexpr (std::is_same_v<T, common::OJson>) {
    return v;
  } else if constexpr (std::is_same_v<T, common::Json>) {
    return common::parse_ordered_json(v.dump());  // keeps the sorted order it already has
  } else if constexpr (std::is_same_v<T, common::Unit> || std::is_same_v<T, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return nullptr;
    return to_answer_json(*v);
  } else if constexpr (HasRecordWriter<T>) {
    return common::OJson(to_json(v));
  } else if constexpr (IsVector<T>::value) {
    common::OJson out = common::OJson::array();
    for (const auto& e : v) out.push_back(to_answer_json(e));
    return out;
  } else {
    return common::OJson(v);  // texts, numbers, booleans
  }
}

}  // namespace detail

// The compact JSON text of a value, or the conversion failure (e.g. a text that is not UTF-8).
template <class T>
common::Result<std::string> answer_text(std::string_view command, const T& value) {
  try {
    if constexpr (std::is_same_v<T, common::Json>) {
      return value.dump();
    } else {
      return detail::to_answer_json(value).dump();
    }
  } catch (const std::exception& e) {
    return shell::unexpected_failure(shell::FailedAt::kAnswer, command, e.what());
  }
}

// Resolves with the value's JSON text or rejects with the error.
template <class T>
void answer(std::string_view command, const shell::Reply& reply, const common::Result<T>& result) {
  if (!result.ok()) {
    reply.reject(result.failure());
    return;
  }
  auto text = answer_text(command, result.value());
  if (text.ok()) {
    reply.resolve(std::move(text.value()));
  } else {
    reply.reject(text.failure());
  }
}

// A handler that answers a plain value cannot fail.
template <class T>
void answer(std::string_view command, const shell::Reply& reply, const T& value) {
  auto text = answer_text(command, value);
  if (text.ok()) {
    reply.resolve(std::move(text.value()));
  } else {
    reply.reject(text.failure());
  }
}

namespace detail {
void on_unexpected(std::string_view command, const shell::Reply& reply, std::exception_ptr ep);
}

// Runs one step of a command; an exception that escapes it is recorded as a crash and rejects
// the call (when it was not answered yet) instead of leaving the thread.
template <class Step>
void guard(std::string_view command, const shell::Reply& reply, Step&& step) {
  try {
    step();
  } catch (...) {
    detail::on_unexpected(command, reply, std::current_exception());
  }
}

}  // namespace app
