#pragma once
// Reads the descriptions of many saved jobs on one prepared statement. Each row is checked as
// DesktopStore::get_saved_job checks it, so a job that get_saved_job could not read fails here too.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop_store/raw_statement.hpp"
#include "desktop_store/store.hpp"
#include "qep/base/result.hpp"

namespace qep::desktop_store {

class SavedJobDescriptions {
 public:
  // The store must outlive the reader.
  explicit SavedJobDescriptions(DesktopStore& store);
  SavedJobDescriptions(const SavedJobDescriptions&) = delete;
  SavedJobDescriptions& operator=(const SavedJobDescriptions&) = delete;

  // The description of job `id`, readable until the next call; kReadJobError on any failure,
  // with the job's id and whether it is missing or unreadable on standard error.
  [[nodiscard]] Result<std::string_view> description(std::int64_t id);

 private:
  SQLite::Database& db_;
  std::optional<RawStatement> statement_;  // prepared on first use
};

}  // namespace qep::desktop_store
