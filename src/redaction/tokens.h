// The redaction token format: "[" label "_" code "]", where the label follows the entry's
// category and the language of its text, and the code is four characters of a 32-character
// alphabet drawn from a fresh version-4 UUID. The sidecar's scan and the MCP server make and
// read the same form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/uuid.h"
#include "db/sqlite.h"

namespace redaction {

// The ten categories, in the order in which they are listed everywhere.
inline constexpr std::array<std::string_view, 10> kCategories = {
    "person",       "org",         "authority", "id_number",  "phone",
    "bank_account", "case_number", "address",   "account_id", "custom"};

// The digits 2 to 9 and the capital letters without I and O.
inline constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr int kTokenAttempts = 200;
inline constexpr const char* kNoUniqueTokenText = "无法生成唯一脱敏代号";

// The category unchanged when it is one of the ten (byte for byte), else "custom".
std::string normalize_category(std::string_view category);

// "ja" when the text holds kana (U+3040..U+30FF); else "en" when it holds an ASCII letter and no
// CJK ideograph (U+3400..U+4DBF, U+4E00..U+9FFF); else "zh".
std::string_view text_language(std::string_view text);

// The label of a (normalised) category in a language ("PERSON", "人物", "機関", …).
std::string_view token_label(std::string_view category, std::string_view language);

// The 16 bytes of a version-4 UUID in standard byte order.
using Uuid = common::Uuid;
using UuidSource = std::function<Uuid()>;
using common::random_uuid_v4;
using common::uuid_hex;

// The code of the UUID's first four bytes: alphabet[byte & 0x1F] for each.
std::string token_code(const Uuid& u);

// A token that the project does not hold yet, nor held as an entry's former token: at most 200
// draws, each checked with a count query (a failing query takes the token; the table's unique
// pair still guards the insert).
// "无法生成唯一脱敏代号" when every draw is taken.
common::Result<std::string> generate_redaction_token(db::Connection& conn,
                                                     const std::string& case_id,
                                                     std::string_view category,
                                                     std::string_view trimmed_text,
                                                     const UuidSource& uuid_source);

}  // namespace redaction
