// The template part of one_shot.h.
#pragma once

#include "common/strict_json.h"
#include "sidecar/engine_errors.h"
#include "state/text_util.h"

namespace sidecar {

template <class T, class Reader>
common::Result<T> read_reply(const std::string& output, Reader reader, std::string_view label,
                             bool quote_output) {
  auto fault = [&](const common::Error& why) {
    return unreadable_reply(label, why, quote_output ? " (" + output + ")" : std::string());
  };
  // Without the quoted output, the parser's description must not quote it either.
  auto parsed = common::parse_strict_json(state::trim_ws(output), quote_output);
  if (!parsed) return fault(parsed.failure());
  common::Result<T> record = reader(*parsed);
  if (!record) return fault(record.failure());
  return record;
}

}  // namespace sidecar
