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

// Sent to every page when an operation that a replaced page load started has ended, after its
// last write: the page on show then reads again what that work may have changed. Payload: null.
inline constexpr std::string_view kReplacedLoadWorkEnded = "replaced-load-work-ended";

// The slot, to be taken on behalf of the page load that made the call: once a new load replaces
// that one, the operation is stopped as "Stop collection" stops it (desktop::on_page_load), and
// its end is told with kReplacedLoadWorkEnded. For the searches and collections, which the user
// could stop from that page.
[[nodiscard]] collection_slot::CollectionSlot page_owned_slot(const Call& call);

// The slot, taken for the page load that made the call, for work that a new load does not stop
// (the page cannot stop it either): a single scan, a recovery, a cover letter, a clean-up. Its end
// after a new load is told all the same.
[[nodiscard]] collection_slot::CollectionSlot page_started_slot(const Call& call);

// Sets the running operation's stop flag; null, or "QEP has no active collection to cancel.".
[[nodiscard]] Answer cancel_collection(Call& call);

}  // namespace qep::commands
