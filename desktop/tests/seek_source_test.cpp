/*
 * Checks the SEEK search address builders against tables of inputs and expected results.
 * prepare_query_search turns a keyword, location, limit and optional work type into an au.seek.com
 * jobs address. prepare_direct_search accepts a pasted address only if it is HTTPS on a listed
 * host with a search path, and returns it in a normal form. Both give a Result holding the address
 * and limit, or an error text. A third test ties the two together: a built address passes the
 * direct check unchanged.
 */
#include "seek_source.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qep/base/result.hpp"

namespace qep::seek_source {
namespace {

using Expected = Result<PreparedSearch>;

// The expected success value; PreparedSearch converts implicitly into the Result.
Expected ok(std::string url, std::int64_t limit) {
  return PreparedSearch{std::move(url), limit};
}
Expected fails(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Traced examples: "c++  dev" becomes "c%2B%2B++dev", so '+' is percent-encoded and each inner
// space becomes its own '+'. No-break and ideographic spaces are trimmed at the ends, and a blank
// location drops the where parameter. "café" is encoded as its UTF-8 bytes %C3%A9, and "*-._" stay
// as they are while "~" becomes %7E. partTimeCasual gives the comma-joined code, with the comma
// encoded as %2C. A blank keyword is reported before a bad limit.
TEST(SeekSource, QuerySearchAddresses) {
  struct Case {
    std::string keyword;
    std::string location;
    std::int64_t limit;
    std::optional<SeekWorkType> work_type;
    Expected expected;
  };
  const std::vector<Case> cases{
      {"data analyst", "Melbourne VIC", 10, SeekWorkType::fullTime,
       ok("https://au.seek.com/jobs?keywords=data+analyst&where=Melbourne+VIC&worktype=242", 10)},
      {"  nurse  ", "   ", 1, std::nullopt, ok("https://au.seek.com/jobs?keywords=nurse", 1)},
      {"\u00a0 data analyst \u3000", "", 50, SeekWorkType::partTimeCasual,
       ok("https://au.seek.com/jobs?keywords=data+analyst&worktype=245%2C243", 50)},
      {"c++  dev", " Sydney NSW ", 5, std::nullopt,
       ok("https://au.seek.com/jobs?keywords=c%2B%2B++dev&where=Sydney+NSW", 5)},
      {"caf\u00e9 *-._~", "", 5, std::nullopt,
       ok("https://au.seek.com/jobs?keywords=caf%C3%A9+*-._%7E", 5)},
      {" \t ", "Sydney", 0, std::nullopt, fails("keyword: Enter a keyword.")},
      {"nurse", "", 0, std::nullopt, fails("limit: Enter a whole number from 1 to 50.")},
      {"nurse", "", 51, std::nullopt, fails(kLimitOutOfRange)},
      {"nurse", "", -1, std::nullopt, fails(kLimitOutOfRange)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepare_query_search(c.keyword, c.location, c.limit, c.work_type), c.expected)
        << c.keyword << " / " << c.location << " / " << c.limit;
  }
}

// The fragment is dropped, surrounding spaces are trimmed, the host is lowercased and port 443 is
// removed. Path case is kept, and the first segment must be "jobs" or end in "-jobs". User info,
// other ports, lookalike hosts and a trailing-dot host are refused. A limit out of range is
// reported before a bad address.
TEST(SeekSource, DirectSearchAddresses) {
  const auto refused = fails("url: Enter an HTTPS SEEK Australia search URL.");
  struct Case {
    std::string address;
    std::int64_t limit;
    Expected expected;
  };
  const std::vector<Case> cases{
      {"https://www.seek.com.au/jobs?keywords=x&where=y#results", 20,
       ok("https://www.seek.com.au/jobs?keywords=x&where=y", 20)},
      {"  https://WWW.SEEK.COM.AU/data-analyst-jobs/in-All-Melbourne-VIC?page=2  ", 1,
       ok("https://www.seek.com.au/data-analyst-jobs/in-All-Melbourne-VIC?page=2", 1)},
      {"https://seek.com.au/jobs", 50, ok("https://seek.com.au/jobs", 50)},
      {"https://au.seek.com:443/jobs/in-All-Melbourne-VIC", 3,
       ok("https://au.seek.com/jobs/in-All-Melbourne-VIC", 3)},
      {"https://www.seek.com.au/-jobs", 3, ok("https://www.seek.com.au/-jobs", 3)},
      {"not a url", 0, fails(kLimitOutOfRange)},
      {"https://www.seek.com.au/jobs", 51, fails(kLimitOutOfRange)},
      {"not a url", 5, refused},
      {"", 5, refused},
      {"/jobs?keywords=x", 5, refused},
      {"http://www.seek.com.au/jobs", 5, refused},
      {"https://user@www.seek.com.au/jobs", 5, refused},
      {"https://:secret@www.seek.com.au/jobs", 5, refused},
      {"https://www.seek.com.au:8443/jobs", 5, refused},
      {"https://example.com/jobs", 5, refused},
      {"https://seek.com.au.example.com/jobs", 5, refused},
      {"https://www.seek.com.au./jobs", 5, refused},
      {"https://www.seek.com.au/", 5, refused},
      {"https://www.seek.com.au/Jobs", 5, refused},
      {"https://www.seek.com.au/jobs-in-melbourne", 5, refused},
      {"https://www.seek.com.au/job/123", 5, refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prepare_direct_search(c.address, c.limit), c.expected) << c.address;
  }
}

// Covers no work type and both work types. The comparison is against the whole Result, so the
// limit must survive the round trip too.
TEST(SeekSource, BuiltAddressesPassTheDirectCheckUnchanged) {
  for (auto work_type : {std::optional<SeekWorkType>{}, std::optional(SeekWorkType::fullTime),
                         std::optional(SeekWorkType::partTimeCasual)}) {
    const auto built = prepare_query_search("site reliability", "Perth WA", 7, work_type);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(prepare_direct_search(built->url, 7), built);
  }
}

// The host check is exact and case-sensitive, so it must see an already lowercased host. Work type
// names are matched with their exact case.
TEST(SeekSource, HostsAndWorkTypes) {
  EXPECT_TRUE(is_job_board_host("seek.com.au"));
  EXPECT_TRUE(is_job_board_host("www.seek.com.au"));
  EXPECT_TRUE(is_job_board_host("au.seek.com"));
  EXPECT_FALSE(is_job_board_host("SEEK.COM.AU"));
  EXPECT_FALSE(is_job_board_host("seek.com.au."));
  EXPECT_EQ(parse_work_type("fullTime"), SeekWorkType::fullTime);
  EXPECT_EQ(parse_work_type("partTimeCasual"), SeekWorkType::partTimeCasual);
  EXPECT_EQ(parse_work_type("FullTime"), std::nullopt);
  EXPECT_EQ(work_type_code(SeekWorkType::partTimeCasual), "245,243");
}

}  // namespace
}  // namespace qep::seek_source
