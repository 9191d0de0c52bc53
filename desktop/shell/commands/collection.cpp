#include "commands/collection.hpp"

#include "collection_slot.hpp"

namespace qep::commands {

Result<std::filesystem::path> app_data_path(const host::AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::unexpected(std::string(kDataFolderMissing));
  return std::move(*folder);
}

collection_slot::CollectionSlot page_owned_slot(const Call& call) {
  return call.app.state<collection_slot::CollectionSlot>().owned_by(call.page_load);
}

Answer cancel_collection(Call& call) {
  auto cancelled = call.app.state<collection_slot::CollectionSlot>().cancel();
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  return OrderedJson(nullptr);
}

}  // namespace qep::commands
