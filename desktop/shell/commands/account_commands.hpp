#pragma once
// Task commands that read the user's standing with the scan service and the saved reviews,
// without starting a scan and without the single-operation slot.
#include <string_view>

#include "commands/command.hpp"

namespace qep::commands {

inline constexpr std::string_view kUsageUnavailable = "Usage unavailable: ";
inline constexpr std::string_view kQuotaUnavailable = "Job Scan quota unavailable: ";

// One page of the usage history, passed on as the service sent it.
[[nodiscard]] Answer job_scan_usage(Call& call);
// The credit balance {"remaining","reserved"}.
[[nodiscard]] Answer job_scan_quota(Call& call);
// Every saved review, judged against the selected profile and, with a credential, the service's
// current analysis settings.
[[nodiscard]] Answer saved_job_reviews(Call& call);
// {"reachable","url","message"}; never fails.
[[nodiscard]] Answer api_server_health(Call& call);

}  // namespace qep::commands
