#pragma once
// Job-board search addresses: built from keyword, location and work type, or checked from a
// pasted address. Pure functions: no helper runs here.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qep/base/result.hpp"

namespace qep::seek_source {

// The job board's host names, compared in full against the host as the URL parser normalises
// it: the bare domain, the "www" form, and the country-code form that built searches use. The
// web view's grant to open job pages in the system browser is limited to these same hosts.
inline constexpr std::array<std::string_view, 3> kJobBoardHosts{
    "seek.com.au",
    "www.seek.com.au",
    "au.seek.com",
};
inline constexpr std::string_view kSearchHost = kJobBoardHosts[2];

inline constexpr std::string_view kKeywordRequired = "keyword: Enter a keyword.";
inline constexpr std::string_view kLimitOutOfRange = "limit: Enter a whole number from 1 to 50.";
inline constexpr std::string_view kInvalidSearchUrl =
    "url: Enter an HTTPS SEEK Australia search URL.";

inline constexpr std::int64_t kMinLimit = 1;
inline constexpr std::int64_t kMaxLimit = 50;

// True when `host` (as serialised by the URL parser) is one of the job board's hosts.
bool is_job_board_host(std::string_view host);

enum class SeekWorkType { fullTime, partTimeCasual };

// "fullTime" / "partTimeCasual"; nullopt for any other name.
[[nodiscard]] std::optional<SeekWorkType> parse_work_type(std::string_view name);
std::string_view work_type_name(SeekWorkType type);
// The value of the query key "worktype".
std::string_view work_type_code(SeekWorkType type);

struct PreparedSearch {
  std::string url;     // serialised by the URL standard
  std::int64_t limit;  // 1 to 50; travels with the address, the search does not apply it

  friend bool operator==(const PreparedSearch&, const PreparedSearch&) = default;
};

[[nodiscard]] Result<PreparedSearch> prepare_query_search(std::string_view keyword,
                                                          std::string_view location,
                                                          std::int64_t limit,
                                                          std::optional<SeekWorkType> work_type);

[[nodiscard]] Result<PreparedSearch> prepare_direct_search(std::string_view address,
                                                           std::int64_t limit);

}  // namespace qep::seek_source
