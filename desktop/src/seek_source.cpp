/*
 * Turns either a keyword search or a pasted address into a job-board search address with its
 * limit, or returns an error text that starts with the field at fault. A built search puts the
 * keywords, an optional location and an optional work type code on the country-code host,
 * form-encodes them and parses the result, so the address returned is the parser's serialisation.
 * A pasted address is parsed, must pass the scheme, host, credential, port and path checks, and
 * loses only its fragment.
 */
#include "seek_source.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "qep/base/text.hpp"
#include "qep/base/url.hpp"

namespace qep::seek_source {

namespace {

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool limit_in_range(std::int64_t limit) {
  return limit >= kMinLimit && limit <= kMaxLimit;
}

// The first path segment is "jobs" or a phrase ending in "-jobs" ("in-All-Sydney-jobs").
bool is_search_path(std::string_view path) {
  // The first segment runs from just after the leading slash to the next slash, so
  // "/in-All-Sydney-jobs/x" gives "in-All-Sydney-jobs" and passes, while "/job" and "/jobs-in-x"
  // fail.
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  const auto segment = path.substr(0, path.find('/'));
  // The size test lets "-jobs" alone count as a search phrase.
  return segment == "jobs" || (segment.size() >= 5 && segment.ends_with("-jobs"));
}

}  // namespace

bool is_job_board_host(std::string_view host) {
  return std::ranges::find(kJobBoardHosts, host) != kJobBoardHosts.end();
}

std::optional<SeekWorkType> parse_work_type(std::string_view name) {
  if (name == "fullTime") return SeekWorkType::fullTime;
  if (name == "partTimeCasual") return SeekWorkType::partTimeCasual;
  return std::nullopt;
}

std::string_view work_type_name(SeekWorkType type) {
  return type == SeekWorkType::fullTime ? "fullTime" : "partTimeCasual";
}

std::string_view work_type_code(SeekWorkType type) {
  return type == SeekWorkType::fullTime ? "242" : "245,243";
}

Result<PreparedSearch> prepare_query_search(std::string_view keyword, std::string_view location,
                                            std::int64_t limit,
                                            std::optional<SeekWorkType> work_type) {
  // A whitespace-only keyword counts as empty, and it is checked before the limit: a blank keyword
  // with limit 0 reports only the keyword error.
  const auto trimmed_keyword = base::trim(keyword);
  if (trimmed_keyword.empty()) return failure(kKeywordRequired);
  if (!limit_in_range(limit)) return failure(kLimitOutOfRange);

  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back("keywords", std::string(trimmed_keyword));
  // A blank location adds no "where" pair. The pairs always keep the order keywords, where,
  // worktype.
  if (const auto where = base::trim(location); !where.empty()) {
    pairs.emplace_back("where", std::string(where));
  }
  if (work_type) pairs.emplace_back("worktype", std::string(work_type_code(*work_type)));

  const auto text =
      "https://" + std::string(kSearchHost) + "/jobs?" + base::form_urlencode_pairs(pairs);
  const auto url = base::parse_url(text);
  // Built from a fixed host and form-encoded values, so it always parses.
  if (!url) return failure(kInvalidSearchUrl);
  return PreparedSearch{.url = url->href(), .limit = limit};
}

Result<PreparedSearch> prepare_direct_search(std::string_view address, std::int64_t limit) {
  // Here the limit is checked before parsing, so an out-of-range limit hides a bad address.
  if (!limit_in_range(limit)) return failure(kLimitOutOfRange);
  auto url = base::parse_url(base::trim(address));
  if (!url) return failure(kInvalidSearchUrl);
  // The address is refused if it is not "https", if its host is not a domain, if the host is not
  // one of the listed names exactly, if it has user info or an explicit port, or if its path fails
  // the search-path rule.
  if (url->scheme != "https" || url->host_kind != base::HostKind::domain ||
      !is_job_board_host(url->host) || url->has_credentials() || url->port.has_value() ||
      !is_search_path(url->path)) {
    return failure(kInvalidSearchUrl);
  }
  // The query is kept as pasted; only the fragment is dropped before serialising.
  url->fragment.reset();
  return PreparedSearch{.url = url->href(), .limit = limit};
}

}  // namespace qep::seek_source
