/*
 * Runs the local clean-up under the single-operation slot and answers its result as JSON; an
 * absent reviewId is passed on as none.
 */
#include "commands/cleanup_command.hpp"

#include <utility>

#include "collection_slot.hpp"
#include "commands/collection.hpp"
#include "local_storage.hpp"

namespace qep::commands {

Answer cleanup_local_reviews(Call& call) {
  // Taken first, so a busy slot refuses before the folder is looked up.
  auto permit = page_started_slot(call).acquire();
  if (!permit) return std::unexpected(std::move(permit.error()));
  auto folder = app_data_path(call.app);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto result = local_storage::cleanup(*folder, call.args.optional_integer("reviewId"));
  if (!result) return std::unexpected(std::move(result.error()));
  return local_storage::to_json(*result);
}

}  // namespace qep::commands
