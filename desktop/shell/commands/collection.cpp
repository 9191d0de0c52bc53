#include "commands/collection.hpp"

#include "collection_slot.hpp"

namespace qep::commands {

Result<std::filesystem::path> app_data_path(const host::AppHandle& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::unexpected(std::string(kDataFolderMissing));
  return std::move(*folder);
}

namespace {

// The page re-reads only for work of a load it replaced: its own work it reads again after
// anyway, and a spare read of the saved jobs is costly with many of them.
collection_slot::CollectionSlot telling_end(const collection_slot::CollectionSlot& slot,
                                            const host::AppHandle& app) {
  return slot.telling_end([app](collection_slot::Owner) {
    PageEvents(app).emit(kReplacedLoadWorkEnded, OrderedJson(nullptr));
  });
}

}  // namespace

collection_slot::CollectionSlot page_owned_slot(const Call& call) {
  const auto& slot = call.app.state<collection_slot::CollectionSlot>();
  return telling_end(slot.owned_by(call.page_load), call.app);
}

collection_slot::CollectionSlot page_started_slot(const Call& call) {
  const auto& slot = call.app.state<collection_slot::CollectionSlot>();
  return telling_end(slot.started_by(call.page_load), call.app);
}

Answer cancel_collection(Call& call) {
  auto cancelled = call.app.state<collection_slot::CollectionSlot>().cancel();
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  return OrderedJson(nullptr);
}

}  // namespace qep::commands
