#include "app/case_commands.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/changed_elsewhere.h"
#include "db/academic_meta.h"
#include "db/case_folders.h"
#include "db/case_groups.h"
#include "db/connection.h"
#include "files/file_ops.h"
#include "files/folder_safety.h"
#include "importing/batch_record.h"
#include "importing/vault_folders.h"
#include "review/party_refresh.h"
#include "state/text_util.h"

namespace app::cases {
namespace {

// How long a deletion waits for the project's running jobs to end after cancelling them (an
// import's storing step is not interrupted, and may take a moment).
constexpr auto kDeletedJobsWait = std::chrono::seconds(20);
// How long after the deletion a job that has not ended is waited for before the last sweep.
constexpr auto kDeletedJobsLastSweep = std::chrono::minutes(30);

std::string trimmed(const OptText& v) { return v ? state::trim_ws(*v) : std::string(); }
// A folder as given; blank reads as none.
std::string given(const OptText& v) { return state::given_or_none(v).value_or(std::string()); }

bool any_academic(const OptText& d, const OptText& q, const OptText& s) {
  return d.has_value() || q.has_value() || s.has_value();
}

// Absent, null and blank read alike; blanks around a value do not count.
std::string comparable(const OptText& v) { return trimmed(v); }

// One field of an edit with the value the edit started from: `given` is what the call sends (or
// will write), `stored` what the project holds now.
struct EditedField {
  const char* key;
  OptText* given;
  OptText stored;
  bool keep_means_absent;  // "not given" keeps the stored value
};

// Three-way merge of an edit against the stored project (see the header). Changes `given` in
// place; an error when a field the user changed was also changed elsewhere.
common::Status merge_with_stored(const common::Json& base, std::vector<EditedField> fields) {
  if (!base.is_object()) return common::ok_status();
  for (EditedField& f : fields) {
    auto it = base.find(f.key);
    if (it == base.end() || (f.keep_means_absent && !f.given->has_value())) continue;
    if (!it->is_string() && !it->is_null()) continue;
    const OptText from = it->is_string() ? OptText(it->get<std::string>()) : std::nullopt;
    const std::string g = comparable(*f.given), b = comparable(from), now = comparable(f.stored);
    if (g == b) {
      // Left as it was: whatever is stored now stays.
      if (f.keep_means_absent)
        f.given->reset();
      else
        *f.given = f.stored;
    } else if (now != b && now != g) {
      return common::changed_elsewhere("project", f.key);
    }
  }
  return common::ok_status();
}

}  // namespace

common::Result<std::vector<db::CaseSummary>> list_cases(state::AppState& state) {
  auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::list_cases(db_path);
}

common::Result<db::CaseSummary> create_case(state::AppState& state, const CreateCaseArgs& args) {
  auto db_path = state.get_db_path();
  const auto& vault = state.vault_root();
  if (auto st = db::ensure_schema_once(db_path, vault); !st) return st.failure();
  std::string folder = given(args.source_dir);
  if (!folder.empty() && files::is_overly_broad_dir(folder, vault)) {
    return db::folder_error(db::FolderError::kTooBroad, {{"path", folder}});
  }

  auto created = db::create_case_with_stage(db_path, {.name = args.name,
                                                      .case_number = args.case_number,
                                                      .security_level = args.security_level,
                                                      .practice_area = args.practice_area,
                                                      .client_side = args.client_side,
                                                      .filing_profile = args.filing_profile,
                                                      .trial_stage = args.trial_stage,
                                                      .trial_stage_source = args.trial_stage_source,
                                                      .client_party_role = args.client_party_role});
  if (!created) return created;
  db::CaseSummary current = std::move(created.value());
  const std::string id = current.id;

  std::string group = trimmed(args.group_name);
  bool group_is_new = !group.empty() && !db::case_group_row_exists(db_path, group);
  // Nothing of a failed creation stays: the row goes (its rows elsewhere cascade), and so does
  // a group that only this call brought into being. A folder made on disk stays, as every
  // folder the user names does.
  auto undo = [&](const common::Error& error) -> common::Result<db::CaseSummary> {
    (void)db::delete_case(db_path, id);
    if (group_is_new) db::drop_case_group_if_unused(db_path, group);
    return error;
  };

  if (any_academic(args.discipline, args.research_question, args.citation_style)) {
    auto r = db::update_case_academic_meta(db_path, id,
                                           {.discipline = args.discipline,
                                            .research_question = args.research_question,
                                            .citation_style = args.citation_style});
    if (!r) return undo(r.failure());
    current = std::move(r.value());
  }
  if (!group.empty()) {
    auto r = db::set_case_group(db_path, id, args.group_name);
    if (!r) return undo(r.failure());
    current = std::move(r.value());
  }
  if (!folder.empty()) {
    auto r = db::validate_and_bind_case_source_dir(db_path, vault, id, args.source_dir);
    if (!r) return undo(r.failure());
    return r;
  }
  return current;
}

common::Result<db::CaseSummary> update_case(state::AppState& state, const UpdateCaseArgs& args) {
  auto db_path = state.get_db_path();
  const auto& vault = state.vault_root();

  // The edit as it will be written once merged with the stored project (the name and the level
  // as the merge takes them: optional).
  UpdateCaseArgs edit = args;
  OptText name_v = args.name, level_v = args.security_level;
  if (auto conn = db::open_conn(db_path)) {
    if (auto stored = db::read_case(*conn, args.case_id)) {
      const db::CaseSummary& c = *stored;
      if (args.base) {
        auto merged = merge_with_stored(
            *args.base, {{"name", &name_v, c.name, false},
                         {"caseNumber", &edit.case_number, c.case_number, false},
                         {"securityLevel", &level_v, c.security_level, false},
                         {"practiceArea", &edit.practice_area, c.practice_area, true},
                         {"clientSide", &edit.client_side, c.client_side, true},
                         {"sourceDir", &edit.source_dir, c.source_dir, true},
                         {"groupName", &edit.group_name, c.group_name, true},
                         {"trialStage", &edit.trial_stage, c.trial_stage, true},
                         {"trialStageSource", &edit.trial_stage_source, c.trial_stage_source, true},
                         {"clientPartyRole", &edit.client_party_role, c.client_party_role, true},
                         {"discipline", &edit.discipline, c.discipline, true},
                         {"researchQuestion", &edit.research_question, c.research_question, true},
                         {"citationStyle", &edit.citation_style, c.citation_style, true}});
        if (!merged) return merged.failure();
      }
      // The folder the project is bound to, sent back unchanged, is not bound again: it may be
      // on a drive that is away now, and binding would create it there or refuse the edit.
      if (edit.source_dir && c.source_dir && !given(edit.source_dir).empty() &&
          given(edit.source_dir) == *c.source_dir) {
        edit.source_dir.reset();
      }
    }
  }

  std::string folder = given(edit.source_dir);
  if (!folder.empty() && files::is_overly_broad_dir(folder, vault)) {
    return db::folder_error(db::FolderError::kTooBroad, {{"path", folder}});
  }

  bool academic_step = any_academic(edit.discipline, edit.research_question, edit.citation_style);
  bool later_steps = academic_step || edit.group_name.has_value() || edit.source_dir.has_value();
  std::optional<db::CaseFieldsSnapshot> before;
  if (later_steps) {
    if (auto s = db::snapshot_case_fields(db_path, args.case_id)) before = std::move(s.value());
  }
  std::string group = trimmed(edit.group_name);
  bool group_is_new = !group.empty() && !db::case_group_row_exists(db_path, group);

  auto updated = db::update_case_with_stage(db_path, args.case_id,
                                            {.name = *name_v,
                                             .case_number = edit.case_number,
                                             .security_level = *level_v,
                                             .practice_area = edit.practice_area,
                                             .client_side = edit.client_side,
                                             .filing_profile = args.filing_profile,
                                             .trial_stage = edit.trial_stage,
                                             .trial_stage_source = edit.trial_stage_source,
                                             .client_party_role = edit.client_party_role});
  if (!updated) return updated;
  db::CaseSummary current = std::move(updated.value());

  // A failed later step leaves the project as it was before the call.
  auto undo = [&](const common::Error& error) -> common::Result<db::CaseSummary> {
    if (before) (void)db::restore_case_fields(db_path, *before);
    if (group_is_new) db::drop_case_group_if_unused(db_path, group);
    return error;
  };

  if (academic_step) {
    auto r = db::update_case_academic_meta(db_path, args.case_id,
                                           {.discipline = edit.discipline,
                                            .research_question = edit.research_question,
                                            .citation_style = edit.citation_style});
    if (!r) return undo(r.failure());
    current = std::move(r.value());
  }
  if (edit.group_name) {
    auto r = db::set_case_group(db_path, args.case_id, edit.group_name);
    if (!r) return undo(r.failure());
    current = std::move(r.value());
  }
  if (edit.source_dir) {
    auto r = db::validate_and_bind_case_source_dir(db_path, vault, args.case_id, edit.source_dir);
    if (!r) return undo(r.failure());
    return r;
  }
  return current;
}

common::Result<db::CaseSummary> update_case_trial_stage(state::AppState& state,
                                                        const UpdateCaseTrialStageArgs& args) {
  auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::update_case_trial_stage(db_path, args.case_id,
                                     {.trial_stage = args.trial_stage,
                                      .trial_stage_source = args.trial_stage_source,
                                      .client_party_role = args.client_party_role,
                                      .client_side = args.client_side});
}

common::Result<db::CaseSummary> update_case_academic_meta(state::AppState& state,
                                                          const UpdateCaseAcademicMetaArgs& args) {
  auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::update_case_academic_meta(db_path, args.case_id,
                                       {.discipline = args.discipline,
                                        .research_question = args.research_question,
                                        .citation_style = args.citation_style});
}

common::Result<db::CaseOverview> get_case_overview(state::AppState& state,
                                                   const GetCaseOverviewArgs& args) {
  // The id goes to the sidecar, which may build paths from it: only well-formed ids do.
  if (files::is_safe_case_id(args.case_id)) {
    ::review::upgrade_case_parties_if_needed(state, args.case_id, [&] {
      return db::case_needs_party_rules_upgrade(state.get_db_path(), args.case_id);
    });
  }
  return db::get_case_overview(state.get_db_path(), args.case_id);
}

common::Status delete_case(state::AppState& state, const DeleteCaseArgs& args) {
  const auto db_path = state.get_db_path();
  // Its running work stops first (imports, analyses, chats), so that nothing goes on writing
  // into its folders once they are gone. A job that does not end in time stops on its own when
  // it sees the project gone, and then removes what it wrote meanwhile.
  const auto jobs = state.cancel_case_jobs(args.case_id);
  const auto until = std::chrono::steady_clock::now() + kDeletedJobsWait;
  while (std::any_of(jobs.begin(), jobs.end(),
                     [&](const std::string& id) { return state.has_job(id); }) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (auto st = db::delete_case(db_path, args.case_id); !st) return st;
  importing::remove_case_batch_records(db_path, args.case_id);
  importing::remove_case_vault_folders(state.vault_root(), db_path, args.case_id);
  // A job still running past the wait (a child that writes on for a while) may write into the
  // folders again: they are removed once more when the last of those jobs has ended.
  std::vector<std::string> running;
  for (const std::string& id : jobs) {
    if (state.has_job(id)) running.push_back(id);
  }
  if (!running.empty()) {
    try {
      std::thread([&state, running, db_path, case_id = args.case_id] {
        pthread_setname_np(pthread_self(), "vt-deleted-case");
        try {
          const auto until = std::chrono::steady_clock::now() + kDeletedJobsLastSweep;
          while (std::any_of(running.begin(), running.end(),
                             [&](const std::string& id) { return state.has_job(id); }) &&
                 std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
          importing::remove_case_vault_folders(state.vault_root(), db_path, case_id);
        } catch (...) {
          // Nothing escapes the thread; the next start sweeps what is left.
        }
      }).detach();
    } catch (...) {
      // The next start sweeps what is left.
    }
  }
  return common::ok_status();
}

common::Result<std::vector<std::string>> list_case_groups(state::AppState& state) {
  auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  auto conn = db::open_conn(db_path);
  if (!conn) return conn.failure();
  return db::query_case_groups_conn(*conn);
}

common::Result<std::vector<std::string>> create_case_group(state::AppState& state,
                                                           const CreateCaseGroupArgs& args) {
  auto db_path = state.get_db_path();
  if (auto st = db::ensure_schema_once(db_path, state.vault_root()); !st) {
    return st.failure();
  }
  return db::create_case_group(db_path, args.name);
}

common::Result<std::vector<std::string>> rename_case_group(state::AppState& state,
                                                           const RenameCaseGroupArgs& args) {
  return db::rename_case_group(state.get_db_path(), args.old_name, args.new_name);
}

common::Result<std::vector<std::string>> delete_case_group(state::AppState& state,
                                                           const DeleteCaseGroupArgs& args) {
  return db::delete_case_group(state.get_db_path(), args.name);
}

common::Result<db::CaseSummary> set_case_group(state::AppState& state,
                                               const SetCaseGroupArgs& args) {
  return db::set_case_group(state.get_db_path(), args.case_id, args.group_name);
}

}  // namespace app::cases
