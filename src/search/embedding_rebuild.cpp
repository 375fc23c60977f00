/*
 * Turns a rebuild request into one run of the sidecar and its reply into a typed result. The
 * request is read from JSON, an endpoint is admitted before any process starts, and settings that
 * must stay off the command line are written to the child's standard input. The exit status is
 * judged first, and only a successful run has its standard output parsed. A rebuild with the
 * built-in model ends by warming the vector cache that search reads.
 */
#include "search/embedding_rebuild.h"

#include <exception>

#include "common/json_parse.h"
#include "common/utf8.h"
#include "db/cases.h"
#include "proc_util/process.h"
#include "search/vector_scan.h"
#include "sidecar/cli_call.h"
#include "sidecar/engine_errors.h"
#include "state/endpoint.h"
#include "state/json_read.h"
#include "state/text_util.h"

namespace search {
namespace {

using namespace state::fields;

// Leaves the enclosing function with the failure of `expr`, so it fits only functions whose return
// type can be made from a failure. The do/while makes it a single statement, usable under an if
// without braces.
#define VT_TRY(expr)                                   \
  do {                                                 \
    if (auto st_ = (expr); !st_) return st_.failure(); \
  } while (0)

// The value trimmed, or none when it is absent or blank.
std::optional<std::string> trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t(common::utf8::trim(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

// Any provider but the built-in embedding sends the project's text to an endpoint.
bool uses_endpoint(const RebuildEmbeddingsRequest& req) {
  // The comparison is exact: an absent provider means the built-in one, but an empty string or
  // another spelling counts as an endpoint.
  return req.provider && *req.provider != "local_builtin";
}

}  // namespace

// Stops at the first field that fails.
common::Result<RebuildEmbeddingsRequest> read_rebuild_embeddings_request(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct RebuildEmbeddingsRequest", "");
  RebuildEmbeddingsRequest r;
  VT_TRY(read_text(v, "case_id", r.case_id));
  VT_TRY(read_opt_text(v, "provider", r.provider));
  VT_TRY(read_opt_text(v, "model", r.model));
  VT_TRY(read_opt_text(v, "base_url", r.base_url));
  VT_TRY(read_opt_text(v, "api_key", r.api_key));
  // A null "force" is treated like a missing one and leaves the option unset.
  if (const common::Json* f = field(v, "force"); f && !f->is_null()) {
    auto b = state::read_json_bool(*f, "force");
    if (!b) return b.failure();
    r.force = *b;
  }
  return r;
}

// The keys are the ones read_rebuild_embeddings_result requires, so a change of name has to be
// made in both.
common::OJson to_json(const RebuildEmbeddingsResult& r) {
  common::OJson j = common::OJson::object();
  j["case_id"] = r.case_id;
  j["provider"] = r.provider;
  j["model_id"] = r.model_id;
  j["dimensions"] = r.dimensions;
  j["total_blocks"] = r.total_blocks;
  j["indexed_blocks"] = r.indexed_blocks;
  j["skipped_cached"] = r.skipped_cached;
  j["elapsed_ms"] = r.elapsed_ms;
  return j;
}

common::Result<RebuildEmbeddingsResult> read_rebuild_embeddings_result(const common::Json& v) {
  if (!v.is_object()) return state::type_error(v, "struct RebuildEmbeddingsResult", "");
  RebuildEmbeddingsResult r;
  VT_TRY(read_text(v, "case_id", r.case_id));
  VT_TRY(read_text(v, "provider", r.provider));
  VT_TRY(read_text(v, "model_id", r.model_id));
  VT_TRY(read_u64(v, "dimensions", r.dimensions));
  VT_TRY(read_u64(v, "total_blocks", r.total_blocks));
  VT_TRY(read_u64(v, "indexed_blocks", r.indexed_blocks));
  VT_TRY(read_u64(v, "skipped_cached", r.skipped_cached));
  VT_TRY(read_u64(v, "elapsed_ms", r.elapsed_ms));
  return r;
}

// Values are joined to their option with "=", so one that begins with a dash stays part of its
// argument. A forced built-in rebuild without a key gives embed, --case-id=…,
// --provider=local_builtin, --force.
std::vector<std::string> embed_verb_args(const RebuildEmbeddingsRequest& req) {
  std::vector<std::string> args = {"embed", "--case-id=" + req.case_id,
                                   "--provider=" + req.provider.value_or("local_builtin")};
  if (auto m = trimmed(req.model)) {
    args.push_back("--model=" + *m);
  }
  if (auto u = trimmed(req.base_url)) {
    args.push_back("--base-url=" + *u);
  }
  if (req.force.value_or(false)) args.emplace_back("--force");
  // This condition must match the branches of rebuild_case_embeddings that fill stdin_doc: the
  // flag announces a document, and without the flag standard input is null.
  if (trimmed(req.api_key) || uses_endpoint(req)) args.emplace_back("--config-stdin");
  return args;
}

std::string_view error_kind_name(IndexError kind) {
  // There is no default case, so a compiler that checks switches over enums can point out a new
  // kind that has no name here.
  switch (kind) {
    case IndexError::kBuildFailed:
      return "search.index_failed";
  }
  return "";
}

common::Error index_error(IndexError kind, common::ErrorFields fields) {
  std::string text;
  switch (kind) {
    case IndexError::kBuildFailed:
      // The detail is copied into the text before `fields` is moved into the error below.
      text = "语义索引构建失败: " + common::error_field(fields, "detail");
      break;
  }
  return common::kinded_error(kind, std::move(text), std::move(fields));
}

common::Result<RebuildEmbeddingsResult> rebuild_case_embeddings(
    const state::AppState& app, const RebuildEmbeddingsRequest& req) {
  // Declared out here because finish() is given a view of it, so it must outlive the child's run.
  std::optional<std::string> stdin_doc;
  if (uses_endpoint(req)) {
    // The endpoint is admitted here for the project's level, by the rule chat and translation
    // follow, and the sidecar sends to nothing but what this document names.
    auto project = db::get_case(app.get_db_path(), req.case_id);
    if (!project) return project.failure();
    // A missing or blank URL goes to the admission check as an empty string, so that check decides
    // about it too.
    const std::string base_url = trimmed(req.base_url).value_or("");
    auto scope = state::admit_endpoint_for_level(project->security_level, "向量接口", base_url);
    if (!scope) return scope.failure();
    const std::string model = trimmed(req.model).value_or("");
    stdin_doc = state::endpoint_block(state::EndpointFields{.provider = *req.provider,
                                                            .model = model,
                                                            .base_url = base_url,
                                                            .api_key = req.api_key.value_or(""),
                                                            .network_scope = *scope})
                    .dump();
  } else if (trimmed(req.api_key)) {
    stdin_doc = common::Json{{"api_key", *req.api_key}}.dump();
  }
  // Run here rather than through run_json_call: a reply that parses but lacks a key gets the
  // same message, with the raw output, as one that does not parse.
  proc_util::Command command = sidecar::core_cli_command(app, embed_verb_args(req));
  // Without a document the child gets a null input and reads end of file at once instead of
  // waiting.
  command.in = stdin_doc ? proc_util::Stdio::kPipe : proc_util::Stdio::kNull;
  command.out = proc_util::Stdio::kPipe;
  command.err = proc_util::Stdio::kPipe;
  auto child = proc_util::spawn_owned(command);
  if (!child) return common::with_words("无法启动语义向量构建脚本: ", child.failure());
  auto out = proc_util::finish(*child, stdin_doc ? std::string_view(*stdin_doc) : "");
  if (!out) return common::with_words("等待向量构建完成失败: ", out.failure());
  // On a failing exit the standard error becomes the detail and the standard output is not looked
  // at.
  if (!out->status.success()) {
    return index_error(IndexError::kBuildFailed,
                       {{"detail", state::trim_ws(state::utf8_lossy(out->err))}});
  }
  const std::string text = state::utf8_lossy(out->out);
  // Used both for text that does not parse and for JSON of the wrong shape; it puts the raw output
  // in brackets after the reason.
  auto bad_reply = [&](const common::Error& reason) {
    return sidecar::unreadable_reply("解析语义索引结果失败", reason, " (" + text + ")");
  };
  common::Json parsed;
  // The parser reports errors by throwing; they are turned into a failure here so that callers see
  // only a Result.
  try {
    parsed = common::parse_json(state::trim_ws(text));
  } catch (const std::exception& e) {
    return bad_reply(common::Error{e.what()});
  }
  auto result = read_rebuild_embeddings_result(parsed);
  if (!result) return bad_reply(result.failure());
  // The built-in vectors just written are what meaning search reads: their compact copy is
  // made now, while the user waits for the rebuild, not in the next search.
  if (result->model_id == kBuiltinModelId) (void)warm_vector_cache(app.get_db_path(), req.case_id);
  return result;
}

}  // namespace search
