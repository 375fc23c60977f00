// Rebuilding a project's block vectors through the sidecar's `embed` verb.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "state/app_state.h"

namespace search {

struct RebuildEmbeddingsRequest {
  std::string case_id;
  std::optional<std::string> provider;  // none: "local_builtin"
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;  // goes on standard input, never on the command line
  std::optional<bool> force;
};

struct RebuildEmbeddingsResult {
  std::string case_id;
  std::string provider;
  std::string model_id;
  std::uint64_t dimensions = 0;
  std::uint64_t total_blocks = 0;
  std::uint64_t indexed_blocks = 0;
  std::uint64_t skipped_cached = 0;
  std::uint64_t elapsed_ms = 0;
};

common::Result<RebuildEmbeddingsRequest> read_rebuild_embeddings_request(const common::Json& v);
common::OJson to_json(const RebuildEmbeddingsResult& r);
// Every key required with its type; other keys ignored.
common::Result<RebuildEmbeddingsResult> read_rebuild_embeddings_result(const common::Json& v);

// The verb's arguments after the database and vault options: "embed", "--case-id", …;
// "--config-stdin" for an endpoint provider (any but "local_builtin") or a key.
std::vector<std::string> embed_verb_args(const RebuildEmbeddingsRequest& req);

// The kinds of a rebuild's failures the interface words itself.
enum class IndexError {
  kBuildFailed,  // "detail": the builder's standard error, trimmed, as it came
};
std::string_view error_kind_name(IndexError kind);
// The failure of `kind`, its Chinese text made from `fields`.
common::Error index_error(IndexError kind, common::ErrorFields fields = {});

// Runs the verb and waits for it (no time limit). An endpoint provider's URL is first admitted
// for the project's confidentiality level (state::admit_endpoint_for_level: refused with its
// text, nothing started); the sidecar gets it on standard input as state::endpoint_block
// ({"api_key", "base_url", "model", "network_scope", "provider"}) and sends nowhere else.
// Errors: "无法启动语义向量构建脚本: …", "等待向量构建完成失败: …", search.index_failed
// ("语义索引构建失败: {standard error}"), "解析语义索引结果失败: {reason} ({standard output})".
common::Result<RebuildEmbeddingsResult> rebuild_case_embeddings(
    const state::AppState& app, const RebuildEmbeddingsRequest& req);

}  // namespace search
