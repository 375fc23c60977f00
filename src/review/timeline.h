// The project's timeline: dated events found by the sidecar's extraction (entities_events),
// oldest first, optionally narrowed to one event type and to a person or keyword.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace review {

struct TimelineEvent {
  std::string id;
  std::optional<std::string> event_date_raw;
  std::optional<std::string> event_date_sort;
  std::string date_precision;
  std::optional<std::string> event_time;
  std::optional<std::string> event_location;
  std::vector<std::string> involved_persons;
  std::string event_title;
  std::optional<std::string> event_summary;
  std::optional<std::string> event_type;
  std::optional<std::string> doc_id;
  std::optional<std::string> doc_title;
  std::optional<std::int64_t> seq_page_num;
  std::optional<std::string> printed_page_label;
  std::string block_id;
};

common::OJson to_json(const TimelineEvent& e);

// At most 500 events: dated ones by sort date, then undated ones; ties by time. `event_type`
// filters unless absent, empty or exactly "all"; `person_name` (trimmed; blank: no filter)
// matches literally, as a substring of the persons' JSON text or of the summary.
common::Result<std::vector<TimelineEvent>> get_case_timeline(
    const std::filesystem::path& db_path, const std::string& case_id,
    const std::optional<std::string>& event_type, const std::optional<std::string>& person_name);

}  // namespace review
