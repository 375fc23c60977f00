// The template part of one_shot.h.
#pragma once

#include "common/strict_json.h"
#include "state/text_util.h"

namespace sidecar {

template <class T, class Reader>
common::Result<T> read_reply(const std::string& output, Reader reader, std::string_view label,
                             bool quote_output) {
  auto fault = [&](const std::string& why) {
    std::string msg = std::string(label) + ": " + why;
    if (quote_output) msg += " (" + output + ")";
    return common::Error{std::move(msg)};
  };
  // Without the quoted output, the parser's description must not quote it either.
  auto parsed = common::parse_strict_json(state::trim_ws(output), quote_output);
  if (!parsed) return fault(parsed.error());
  common::Result<T> record = reader(*parsed);
  if (!record) return fault(record.error());
  return record;
}

}  // namespace sidecar
