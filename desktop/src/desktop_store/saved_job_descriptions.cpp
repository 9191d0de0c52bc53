/*
 * Keeps one raw kJobById statement across calls, prepared on the first call and reset on each
 * later one, so reading many jobs prepares it only once. A returned view points into the
 * statement's current row, and the next call's reset ends that row.
 */
#include "desktop_store/saved_job_descriptions.hpp"

#include <string>

#include "desktop_store/db_error.hpp"
#include "desktop_store/job_rows.hpp"
#include "desktop_store/texts.hpp"
#include "qep/base/guarded.hpp"

namespace qep::desktop_store {

SavedJobDescriptions::SavedJobDescriptions(DesktopStore& store) : db_(store.connection()) {}

Result<std::string_view> SavedJobDescriptions::description(std::int64_t id) {
  auto found = guarded([&]() -> std::optional<std::string_view> {
    if (!statement_) {
      statement_.emplace(db_, kJobById);
    } else {
      statement_->reset();
    }
    statement_->bind(1, id);
    if (!statement_->step()) return std::nullopt;
    check_job_row(*statement_);
    return job_description(*statement_);
  });
  if (found && *found) return **found;
  // The cause names the job, never its text: which one of many failed the caller's read.
  const std::string job = "saved job " + std::to_string(id);
  // A thrown error carries its own cause; a missing row has none, so its text is reported here.
  if (!found)
    return std::unexpected(reported(kReadJobError, job + " is unreadable", found.error()));
  base::report_failure(kReadJobError, job + " is missing");
  return std::unexpected(std::string(kReadJobError));
}

}  // namespace qep::desktop_store
