#include "telemetry/import_events.h"

namespace telemetry {

void report_import_event(const ImportDiagnostic& event) {
  // The diagnostics service fills this in; until then import events are dropped here.
  (void)event;
}

}  // namespace telemetry
