/*
 * Turns a test or discovery request into one JSON configuration, runs the Python probe with it and
 * returns the JSON the probe prints. A test goes from the parsed request through
 * test_probe_config, which settles the endpoint and key, to run_model_probe; discovery checks the
 * custom address first and then takes the same last step. A stored key is released only through
 * stored_key_for_url, which compares origins. Nothing is kept here between calls: plans, settings
 * and paths come from the AppState passed in.
 */
#include "ai/model_probe.h"
#include "common/json_parse.h"

#include <exception>
#include <filesystem>
#include <tuple>

#include "auth/managed.h"
#include "net/curl_library.h"
#include "proc_util/python_command.h"
#include "sidecar/cli_call.h"
#include "sidecar/engine_errors.h"
#include "state/host_scope.h"
#include "state/json_read.h"
#include "state/text_util.h"

namespace ai {
namespace {

struct Origin {
  std::string scheme, host, port;
};

// Splits a URL into the three parts that identify a server, using libcurl's own URL parser. Blank
// text, an unavailable library, a URL that does not parse or a missing part all give no origin.
std::optional<Origin> origin_of(std::string_view url) {
  std::string text = state::trim_ws(url);
  if (text.empty()) return std::nullopt;
  const net::CurlApi& c = net::curl_api();
  CURLU* h = c.ok() ? c.url() : nullptr;
  if (h == nullptr) return std::nullopt;
  std::optional<Origin> out;
  // The flag admits schemes libcurl cannot transfer. No flag for guessing a scheme is passed, so
  // "host:8080/v1" is not quietly read as an http address.
  if (c.url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    Origin o;
    bool ok = true;
    for (auto [part, dest, flags] :
         {std::tuple{CURLUPART_SCHEME, &o.scheme, 0u}, std::tuple{CURLUPART_HOST, &o.host, 0u},
          std::tuple{CURLUPART_PORT, &o.port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
      char* v = nullptr;
      if (c.url_get(h, part, &v, flags) != CURLUE_OK || v == nullptr) {
        ok = false;
      } else {
        *dest = v;
      }
      // Each part is a separate allocation owned by this code, so it is released in every round,
      // after the copy into the Origin.
      c.free(v);
    }
    if (ok) {
      // Scheme and host ignore letter case, so both are lowered before they are compared as plain
      // strings. The inner `c` is a character and hides the library handle only inside this loop.
      for (std::string* s : {&o.scheme, &o.host})
        for (char& c : *s)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      out = std::move(o);
    }
  }
  // Reached on success and on failure alike; an early return above this line, once the handle
  // exists, would leak it.
  c.url_cleanup(h);
  return out;
}

// Treats a null value like an absent key, which is what optional fields need.
const common::Json* find(const common::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

common::Result<TestProfileRequest> read_test_profile_request(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct TestProfileRequest", "");
  TestProfileRequest r;
  for (auto [key, out] : {std::pair<const char*, std::string*>{"base_url", &r.base_url},
                          {"vlm_model", &r.vlm_model}}) {
    // Required fields are looked up directly and not through find() above, so a null is passed to
    // the string reader instead of being reported as a missing field.
    auto it = v.find(key);
    if (it == v.end()) return common::Error{std::string("missing field `") + key + "`"};
    auto s = state::read_json_string(*it, key);
    if (!s) return s.failure();
    *out = std::move(*s);
  }
  for (auto [key, out] :
       {std::pair<const char*, std::optional<std::string>*>{"profile_id", &r.profile_id},
        {"api_key", &r.api_key},
        {"llm_model", &r.llm_model}}) {
    if (const common::Json* f = find(v, key)) {
      auto s = state::read_json_string(*f, key);
      if (!s) return s.failure();
      *out = std::move(*s);
    }
  }
  if (const common::Json* f = find(v, "test_vision")) {
    auto b = state::read_json_bool(*f, "test_vision");
    if (!b) return b.failure();
    r.test_vision = *b;
  }
  return r;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = origin_of(a);
  auto y = origin_of(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

std::string stored_key_for_url(const state::AppState& state, const std::string& profile_id,
                               std::string_view url) {
  auto stored_url = state.get_profile_base_url(profile_id);
  if (!stored_url || !same_origin(*stored_url, url)) return {};
  return state.get_profile_api_key(profile_id);
}

// Either a known plan id or the ending of the trimmed URL is enough, so a request without a
// profile_id can still count as managed.
bool is_managed_plan(const TestProfileRequest& req) {
  if (req.profile_id &&
      (*req.profile_id == "prof_vantrel_saas" || *req.profile_id == "prof_pellmoor_saas"))
    return true;
  return state::trim_ws(req.base_url).ends_with("/v1/llm");
}

common::Result<common::Json> test_probe_config(const state::AppState& state,
                                               const TestProfileRequest& req) {
  std::string base_url, key;
  // For a managed plan the URL and key in the request are ignored and both values come from the
  // account's credentials, which keeps the token paired with its own gateway. A credentials
  // failure ends the test before a process starts.
  if (is_managed_plan(req)) {
    auto creds = auth::get_managed_compute_credentials(state.get_settings().cn_compliance_lock);
    if (!creds) return creds.failure();
    base_url = creds->base_url;
    key = creds->access_token;
  } else {
    base_url = req.base_url;
    std::string typed = req.api_key ? state::trim_ws(*req.api_key) : std::string();
    // A masked key is display text, not a usable key, so it is handled like a blank one and the
    // stored key is looked up. Without a profile_id the key stays empty.
    if (!typed.empty() && !state::holds_mask(typed)) {
      key = typed;
    } else if (req.profile_id) {
      key = stored_key_for_url(state, *req.profile_id, base_url);
    }
  }
  // Where the URL points and which levels admit it are the core's answers, not the probe's.
  common::Json levels = common::Json::array();
  // Each level is judged against the resolved base_url, so for a managed plan the list describes
  // the gateway and not the address in the request.
  for (const char* level : {"local_only", "on_premise", "saas", "byok"})
    if (state::is_endpoint_allowed_for_security(base_url, level)) levels.push_back(level);
  return common::Json{{"action", "test"},
                      {"allowed_security_levels", std::move(levels)},
                      {"api_key", key},
                      {"base_url", base_url},
                      {"network_scope", state::classify_host_scope(base_url)},
                      {"llm_model", req.llm_model.value_or("")},
                      {"test_vision", req.test_vision.value_or(true)},
                      {"vlm_model", req.vlm_model}};
}

common::Json discover_probe_config(const state::AppState& state,
                                   const std::optional<std::string>& custom_base_url,
                                   const std::optional<std::string>& profile_id) {
  std::string key;
  // Both values are needed, because the stored key is released only after comparing the plan's URL
  // with the custom one. Without a custom address the probe gets an empty key, a null URL and the
  // scope "invalid".
  if (profile_id && custom_base_url) key = stored_key_for_url(state, *profile_id, *custom_base_url);
  return common::Json{
      {"action", "discover"},
      {"custom_api_key", key},
      {"custom_base_url", custom_base_url ? common::Json(*custom_base_url) : common::Json(nullptr)},
      {"custom_network_scope", custom_base_url
                                   ? state::classify_host_scope(state::trim_ws(*custom_base_url))
                                   : std::string("invalid")}};
}

std::string_view error_kind_name(ModelProbeError kind) {
  switch (kind) {
    case ModelProbeError::kScriptMissing:
      return "ai.probe_script_missing";
  }
  return "";
}

common::Error model_probe_error(ModelProbeError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case ModelProbeError::kScriptMissing:
      // The path is read out of the fields here, before they are moved into the error below.
      text = "未找到模型探测脚本: " + common::error_field(fields, "path");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Result<common::OJson> run_model_probe(const state::AppState& state,
                                              const common::Json& config) {
  const auto script = state.vault_root() / "core" / "model_probe.py";
  std::error_code ec;
  // A failed existence check, for example on an unreadable folder, is reported the same way as a
  // missing script.
  if (!std::filesystem::exists(script, ec) || ec)
    return model_probe_error(ModelProbeError::kScriptMissing, {{"path", script.string()}});
  proc_util::Command cmd = proc_util::python_command(state.python_path());
  cmd.arg(script.string());
  cmd.cwd = state.vault_root();
  cmd.in = proc_util::Stdio::kPipe;
  cmd.out = proc_util::Stdio::kPipe;
  cmd.err = proc_util::Stdio::kPipe;
  auto child = proc_util::spawn_owned(cmd);
  if (!child) return common::with_words("启动模型探测进程失败: ", child.failure());
  // The configuration, key included, travels over standard input, so the key does not show up
  // among the process's arguments.
  auto done = proc_util::finish(*child, sidecar::config_text(config));
  if (!done) return common::with_words("等待模型探测进程失败: ", done.failure());
  const std::string out = state::utf8_lossy(done->out);
  const std::string trimmed = state::trim_ws(out);
  // Output counts more than the exit status: a probe that prints JSON and exits with 1 still has
  // its answer returned. Standard error is used only when the probe failed and printed nothing but
  // white space. A successful exit with no output also goes to the parser.
  if (done->status.success() || !trimmed.empty()) {
    try {
      return common::parse_ordered_json(trimmed);
    } catch (const std::exception& e) {
      return sidecar::unreadable_reply("解析模型探测结果失败",
                                       std::string(e.what()) + " (" + out + ")");
    }
  }
  return common::Error{"模型探测失败: " + state::trim_ws(state::utf8_lossy(done->err))};
}

std::string invalid_endpoint_text(const std::string& url) {
  // The NUL case is tested first because the general message would repeat the address with the
  // unprintable character in it.
  if (url.find('\0') != std::string::npos) return "端点地址中含有空字符 (NUL)";
  return "端点地址无效（需要 http:// 或 https:// 开头）：" + state::utf8_lossy(state::trim_ws(url));
}

common::Result<common::OJson> test_model_profile(const state::AppState& state,
                                                 const TestProfileRequest& req) {
  auto config = test_probe_config(state, req);
  if (!config) return config.failure();
  return run_model_probe(state, *config);
}

common::Result<common::OJson> discover_local_models(
    const state::AppState& state, const std::optional<std::string>& custom_base_url,
    const std::optional<std::string>& profile_id) {
  // Only an HTTP address is asked; anything else is refused before a probe starts.
  if (custom_base_url && !state::trim_ws(*custom_base_url).empty() &&
      state::classify_host_scope(state::trim_ws(*custom_base_url)) == "invalid") {
    return common::Error{invalid_endpoint_text(*custom_base_url)};
  }
  return run_model_probe(state, discover_probe_config(state, custom_base_url, profile_id));
}

}  // namespace ai
