// The template part of one_shot.h.
#pragma once

#include "common/strict_json.h"
#include "state/text_util.h"

namespace sidecar {

template <class T, class Reader>
common::Result<T> read_reply(const std::string& output, Reader reader, std::string_view label,
                             bool quote_output) {
  auto fault = [&](const common::Error& why) {
    common::Error out = common::with_words(std::string(label) + ": ", why);
    return quote_output ? common::with_words_after(std::move(out), " (" + output + ")") : out;
  };
  // Without the quoted output, the parser's description must not quote it either.
  auto parsed = common::parse_strict_json(state::trim_ws(output), quote_output);
  if (!parsed) return fault(parsed.failure());
  common::Result<T> record = reader(*parsed);
  if (!record) return fault(record.failure());
  return record;
}

}  // namespace sidecar
