#pragma once
// The records of saved jobs: a job to save, a saved job as read back, and the outcomes of saving.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qep::desktop_store {

// A normalised job that may be saved (built by job normalisation; read only here).
struct CompleteJob {
  std::string source;
  std::optional<std::string> external_id;
  std::string canonical_url;
  std::string title;
  std::optional<std::string> company;
  std::optional<std::string> location;
  std::optional<std::string> employment_type;
  std::optional<std::string> salary;
  std::optional<std::string> posted_date;
  std::optional<std::string> short_description;
  std::string description;

  friend bool operator==(const CompleteJob&, const CompleteJob&) = default;
};

// One saved job ad as read from the database.
struct CollectedJob {
  std::int64_t id = 0;
  std::string source;
  std::optional<std::string> source_external_id;
  std::string canonical_url;
  std::string title;
  std::optional<std::string> company;
  std::optional<std::string> location;
  std::optional<std::string> employment_type;
  std::optional<std::string> salary;
  std::optional<std::string> posted_at;
  std::optional<std::string> short_description;
  std::string description;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const CollectedJob&, const CollectedJob&) = default;
};

// The answer of the saved-jobs command.
struct SavedJobsState {
  std::vector<CollectedJob> jobs;
};

struct Inserted {
  CollectedJob job;
};
struct Duplicate {};
using InsertCompleteJobOutcome = std::variant<Inserted, Duplicate>;

}  // namespace qep::desktop_store
