#include "desktop_store/saved_job_descriptions.hpp"

#include "desktop_store/db_error.hpp"
#include "desktop_store/job_rows.hpp"
#include "desktop_store/texts.hpp"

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
  if (!found) return std::unexpected(reported(kReadJobError, found.error()));
  if (!*found) return std::unexpected(std::string(kReadJobError));
  return **found;
}

}  // namespace qep::desktop_store
