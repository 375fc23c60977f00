#include "state/host_scope.h"

#include <array>

#include "net/host_scope.h"

namespace state {
namespace {

// The maker's own service hosts (mainland), matched as the domain or any subdomain.
constexpr std::array<std::string_view, 3> kMakerDomains = {"vantrel.cn", "pellmoor.cn",
                                                           "korvath.cn"};
constexpr std::string_view kMakerServerIpv4 = "47.100.1.10";
// Model providers and cloud platforms operating in mainland China.
constexpr std::array<std::string_view, 14> kDomesticProviderDomains = {
    "aliyuncs.com",    "deepseek.com", "siliconflow.cn", "moonshot.cn",
    "bigmodel.cn",     "baidubce.com", "volces.com",     "hunyuan.cloud.tencent.com",
    "xfyun.cn",        "minimax.chat", "stepfun.com",    "baichuan-ai.com",
    "lingyiwanwu.com", "sensenova.cn"};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool matches_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && ends_with(host, domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Which scopes each confidentiality level admits, and whether a managed plan (which always
// reaches the maker's gateway on the public network) may serve it. Levels are compared exactly.
struct LevelRule {
  std::string_view level;
  std::array<std::string_view, 3> scopes;  // empty entries match no scope
  bool managed;
  std::string_view label;  // as the interface's level selector names it in Chinese
};

constexpr std::array<LevelRule, 4> kLevelRules = {{
    {"local_only", {"loopback"}, false, "本地绝密"},
    {"on_premise", {"loopback", "private"}, false, "实验室节点"},
    {"saas", {"loopback", "private", "public"}, true, "内置算力"},
    {"byok", {"loopback", "private", "public"}, true, "自有密钥"},
}};

const LevelRule* level_rule(std::string_view level) {
  for (const auto& r : kLevelRules)
    if (r.level == level) return &r;
  return nullptr;
}

}  // namespace

std::string extract_host_from_url(std::string_view url) { return net::extract_host_from_url(url); }

std::string classify_host_scope(std::string_view url) { return net::classify_host_scope(url); }

bool is_endpoint_allowed_for_security(std::string_view url, std::string_view level) {
  return is_scope_allowed_for_security(classify_host_scope(url), level);
}

bool is_scope_allowed_for_security(std::string_view scope, std::string_view level) {
  const LevelRule* rule = level_rule(level);
  if (!rule) return false;
  for (auto s : rule->scopes)
    if (!s.empty() && s == scope) return true;
  return false;
}

bool level_keeps_data_private(std::string_view level) {
  return level_rule(level) && !is_scope_allowed_for_security("public", level);
}

std::string level_label(std::string_view level) {
  const LevelRule* rule = level_rule(level);
  return std::string(rule ? rule->label : level);
}

std::string level_detail_line(std::string_view level) {
  return "详情：保密级别 " + std::string(level);
}

bool level_admits_managed_plan(std::string_view level) {
  const LevelRule* rule = level_rule(level);
  return rule && rule->managed;
}

bool is_cn_compliant_endpoint(std::string_view url) {
  std::string scope = classify_host_scope(url);
  if (scope == "loopback" || scope == "private") return true;
  if (scope == "invalid") return false;
  std::string host = extract_host_from_url(url);
  if (host == kMakerServerIpv4) return true;
  for (auto d : kMakerDomains)
    if (matches_domain(host, d)) return true;
  if (ends_with(host, ".cn")) return true;
  for (auto d : kDomesticProviderDomains)
    if (matches_domain(host, d)) return true;
  return false;
}

}  // namespace state
