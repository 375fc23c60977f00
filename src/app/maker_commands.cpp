/*
 * Takes in the interface's log reports and drives the updater. A report becomes a diagnostic event
 * that is queued only while telemetry is enabled, together with the project names to keep out of
 * it; a flush is then triggered. The update calls pass on the compliance lock from the current
 * settings.
 */
#include "app/maker_commands.h"

#include "common/utf8.h"
#include "db/cases.h"
#include "telemetry/events.h"
#include "telemetry/names.h"
#include "telemetry/upload.h"
#include "updater/install.h"

namespace app::maker {

std::nullptr_t report_client_log(state::AppState& state, const telemetry::FrontendLogPayload& p) {
  const state::VlmSettings settings = state.get_settings();
  try {
    std::optional<std::string> level;
    const bool has_case = p.case_id && !common::utf8::is_blank(*p.case_id);
    // The database is asked only when the level will be used; it stays empty for a report without
    // a project.
    if (has_case && settings.telemetry_enabled)
      level = db::get_case_security_level_opt(state.get_db_path(), *p.case_id);
    auto event = telemetry::make_event(
        {.severity = p.severity,
         .category = p.category,
         .event_name = p.event_name,
         .error_code = p.error_code.value_or(""),
         .message = p.message,
         .detail_json = p.detail_json.is_null() ? common::Json::object() : p.detail_json});
    if (settings.telemetry_enabled) {
      // The interface shows every project's names, so none may go out; the project the report
      // came from lends its text, which a failure may quote.
      const std::optional<std::string> every_project;
      telemetry::SensitiveNames names =
          telemetry::collect_sensitive_names(state.get_db_path(), every_project);
      if (has_case)
        names.holds_text = telemetry::project_text_probe(state.get_db_path(), *p.case_id);
      telemetry::enqueue_diagnostic_event(true, level, std::move(event), &names);
    }
  } catch (...) {
    // Reporting never fails the interface.
  }
  // Stands outside the try block, so the flush is triggered even when building or queueing the
  // event has thrown.
  telemetry::trigger_flush_async(settings.telemetry_enabled, settings.cn_compliance_lock);
  return nullptr;
}

std::function<common::Result<updater::UpdateCheckResult>()> check_app_update(shell::AppHandle& app) {
  // Read now and captured by value: a switch changed while the step waits does not affect this
  // check, and the step needs no handle to the application.
  const bool lock = app.app_state().get_settings().cn_compliance_lock;
  return [lock] { return updater::check_for_update(lock); };
}

common::Status start_app_update(shell::AppHandle& app, const updater::SignedReleaseManifest& manifest) {
  const bool lock = app.app_state().get_settings().cn_compliance_lock;
  return updater::start_ota_update(app, lock, manifest);
}

common::Status cancel_app_update() { return updater::cancel_ota_update(); }

std::optional<std::string> take_update_install_failure() { return updater::take_install_failure(); }

}  // namespace app::maker
