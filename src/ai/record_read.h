// Reading the AI services' records from JSON: an object by its field names or, as the other
// form readers accept, an array holding the fields' values in declaration order. Refusals name
// what was expected ("missing field `case_id`", "invalid type: string \"x\", expected i64").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace ai::rec {

// One record's fields. `expected` names the record in refusals ("struct ChatCitation").
class Fields {
 public:
  // Refuses a value that is neither an object nor an array, and an array longer than the
  // record.
  static common::Result<Fields> of(const common::Json& value, std::string_view expected,
                                   const std::vector<std::string_view>& names);

  // The value of a field, or nullptr when it is absent.
  const common::Json* get(std::string_view name) const;

  common::Result<std::string> text(std::string_view name) const;
  common::Result<std::optional<std::string>> opt_text(std::string_view name) const;
  common::Result<std::int64_t> i64(std::string_view name) const;
  common::Result<std::optional<std::int64_t>> opt_i64(std::string_view name) const;
  common::Result<std::uint64_t> u64(std::string_view name) const;
  common::Result<std::optional<bool>> opt_bool(std::string_view name) const;

 private:
  common::Error missing(std::string_view name) const;
  const common::Json* value_ = nullptr;
  std::string expected_;
  std::vector<std::string_view> names_;
};

// A number written as an integer (no fraction or exponent) that fits the type, else none.
std::optional<std::int64_t> as_i64(const common::Json& v);
std::optional<std::uint64_t> as_u64(const common::Json& v);

}  // namespace ai::rec
