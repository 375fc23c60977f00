// The sign-in and update failures the interface words itself: each kind's name and its Chinese
// text made from its fields, against the table the interface's tests read too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "auth/auth_errors.h"
#include "common/json.h"
#include "updater/updater_errors.h"

namespace {

struct Sample {
  common::ErrorFields fields;
  std::string zh;
};

std::map<std::string, Sample> table() {
  std::ifstream in(std::filesystem::path(VT_SOURCE_DIR) / "tests/data/error_kinds.json");
  std::stringstream text;
  text << in.rdbuf();
  const common::OJson doc = common::OJson::parse(text.str());
  std::map<std::string, Sample> out;
  for (const auto& entry : doc.at("kinds")) {
    Sample s;
    for (const auto& [key, value] : entry.at("fields").items())
      s.fields.emplace_back(key, value.get<std::string>());
    s.zh = entry.at("zh").get<std::string>();
    out.emplace(entry.at("kind").get<std::string>(), std::move(s));
  }
  return out;
}

template <class Kind, class Make>
void check_kinds(std::initializer_list<Kind> kinds, Make make,
                 std::map<std::string, Sample>& left) {
  for (Kind kind : kinds) {
    const std::string name(error_kind_name(kind));
    auto it = left.find(name);
    ASSERT_NE(it, left.end()) << name << " is not in the table the interface words";
    const common::Error e = make(kind, it->second.fields);
    EXPECT_EQ(e.kind.name, name);
    EXPECT_EQ(e.kind.fields, it->second.fields) << name;
    EXPECT_EQ(e.text, it->second.zh) << name;
    left.erase(it);
  }
}

TEST(ErrorKinds, EveryKindIsInTheSharedTableWithItsText) {
  auto left = table();
  using A = auth::AuthErrorKind;
  check_kinds(
      {A::kGatewayNotUrl, A::kGatewayInsecure, A::kUnreachable, A::kNoGateway, A::kSessionInvalid,
       A::kSendCodeFailed, A::kVerifyFailed, A::kSyncFailed, A::kSaveStateFailed},
      [](A k, const common::ErrorFields& f) { return auth::auth_error(k, f); }, left);
  using U = updater::UpdaterErrorKind;
  check_kinds(
      {U::kBusy, U::kNoGateway, U::kGatewayUnreachable, U::kGatewayStatus, U::kGatewayUnreadable,
       U::kSignatureRejected, U::kDowngrade, U::kDownloadFailed},
      [](U k, const common::ErrorFields& f) { return updater::updater_error(k, f); }, left);
  for (const auto& [name, sample] : left)
    ADD_FAILURE() << name << " is in the table but not in the core";
}

}  // namespace
