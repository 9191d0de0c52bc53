#pragma once
// Commands around the single-operation slot, and the data folder lookup the bodies share.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "collection_slot.hpp"
#include "commands/command.hpp"
#include "qep/base/result.hpp"

namespace qep::commands {

inline constexpr std::string_view kDataFolderMissing = "QEP could not find its local data folder.";
inline constexpr std::string_view kDataFolderMissingRestart =
    "QEP could not find its local data folder. Restart QEP and try again.";

// The per-user data folder of the application; resolved only, never created.
[[nodiscard]] Result<std::filesystem::path> app_data_path(const host::AppHandle& app);

// The slot, to be taken on behalf of the page load that made the call: once a new load replaces
// that one, the operation is stopped as "Stop collection" stops it (desktop::on_page_load). For
// the searches and collections, which the user could stop from that page.
[[nodiscard]] collection_slot::CollectionSlot page_owned_slot(const Call& call);

// Sets the running operation's stop flag; null, or "QEP has no active collection to cancel.".
[[nodiscard]] Answer cancel_collection(Call& call);

}  // namespace qep::commands
