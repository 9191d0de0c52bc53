/*
 * Tests of read_page_call and read_page_message, which parse a page's JSON text into a call (id,
 * cmd, args, page name, earlier answer) or a page-start notice. On failure the error carries the
 * reader's text together with whatever id and page name survived, so the host can still answer the
 * caller. The cases pin down which ids survive, depending on field order and type, and require
 * error texts to match the strict JSON reader's.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "qep/base/json.hpp"
#include "qep/host/invocation.hpp"

namespace qep::host {
namespace {

// Builds depth opening brackets followed by as many closing ones; depth 2 gives "[[]]".
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(HostPageCall, ReadsTheCallWithItsArguments) {
  auto call = read_page_call(R"({"id":7,"cmd":"app_info","args":{"a":[1,"b"]}})");
  ASSERT_TRUE(call.has_value()) << call.error().error;
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "app_info");
  EXPECT_EQ(call->args, Json::parse(R"({"a":[1,"b"]})"));
  // Keys may come in any order, and a missing args reads as an empty object.
  auto bare = read_page_call(R"({"cmd":"app_info","id":8})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->args, Json::object());
}

// A call that names its id is answered with the strict reader's text, whatever is wrong with the
// rest; without an id there is nobody to answer.
TEST(HostPageCall, AnUnreadableCallKeepsTheIdItNamedBeforeTheFault) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
    std::string error;  // empty: only the strict reader's text is checked
  };
  const std::string lone_high = R"({"id":7,"cmd":"save_job_scan_profile","args":{"input":)"
                                R"({"name":"Half \ud83d","cv":"CV"}}})";
  // An id is kept only when it is an unsigned integer that comes before the fault. Ids placed
  // after bad args, ids given as a string, negative or as 7.0, and an id found only inside args
  // all give nullopt. Nesting 128 deep already exceeds the limit, and 100000 deep fails with the
  // same message.
  const Case cases[] = {
      {lone_high, 7, "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {R"({"id":7,"cmd":"x","args":"\ude00"})", 7,
       "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
      {R"({"id":9,"cmd":"x","args":)" + nested_arrays(128) + "}", 9, "recursion limit exceeded"},
      {R"({"id":9,"cmd":"x","args":)" + nested_arrays(100000) + "}", 9, "recursion limit exceeded"},
      {R"({"id":7,"cmd":"x","args":{"a":1,"a":2}})", 7, "duplicate field `a`"},
      {R"({"id":7,"cmd":"x","args":{)", 7, "EOF while parsing a value"},
      {R"({"id":7})", 7, "missing field `cmd`"},
      {R"({"id":7,"cmd":3})", 7, "invalid type: integer `3`, expected a string"},
      {R"({"args":"\ud83d","id":7,"cmd":"x"})", std::nullopt, ""},
      {R"({"cmd":"x","args":{"id":3,"x":"\ud83d"}})", std::nullopt, ""},
      {R"({"id":"7","cmd":"x","args":"\ud83d"})", std::nullopt, ""},
      {R"({"id":-7,"cmd":"x","args":"\ud83d"})", std::nullopt, ""},
      {R"({"id":7.0,"cmd":"x"})", std::nullopt, "invalid type: floating point `7.0`, expected u64"},
      {R"([7,"x"])", std::nullopt, "invalid type: sequence, expected struct PageCall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto call = read_page_call(c.text);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error().id, c.id);
    if (!c.error.empty()) {
      EXPECT_EQ(call.error().error, c.error);
    }
    // Whatever the strict reader refuses is answered in its own words.
    if (const auto strict = base::json::parse_strict(c.text); !strict) {
      EXPECT_EQ(call.error().error, strict.error());
    }
  }
}

// Every load of a page names itself first, then in each call; the name survives a fault after it.
TEST(HostPageCall, ReadsThePagesStartAndTheNameInItsCalls) {
  auto start = read_page_message(R"({"page":"0a1b","start":true})");
  ASSERT_TRUE(start.has_value()) << start.error().error;
  ASSERT_TRUE(std::holds_alternative<PageStart>(*start));
  EXPECT_EQ(std::get<PageStart>(*start).page, "0a1b");
  auto call = read_page_message(R"({"page":"0a1b","id":3,"cmd":"saved_jobs","args":{}})");
  ASSERT_TRUE(call.has_value()) << call.error().error;
  ASSERT_TRUE(std::holds_alternative<PageCall>(*call));
  EXPECT_EQ(std::get<PageCall>(*call).page, "0a1b");
  EXPECT_EQ(std::get<PageCall>(*call).id, 3u);
  EXPECT_EQ(std::get<PageCall>(*call).earlier, "");
  // A start message is not a call, so read_page_call refuses it.
  EXPECT_FALSE(read_page_call(R"({"page":"0a1b","start":true})").has_value());
  // A read-only call names the earlier answer whose lists the page holds.
  auto naming = read_page_call(R"({"page":"0a1b","id":4,"cmd":"saved_jobs","earlier":"9f"})");
  ASSERT_TRUE(naming.has_value()) << naming.error().error;
  EXPECT_EQ(naming->earlier, "9f");

  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
    std::string page;
  };
  // A start of false keeps the page name, but a start that also carries an id keeps neither. Ids
  // follow the before-the-fault rule, so args before id loses the id. A page that is not a string
  // is dropped while the id survives. With duplicate keys, the first id and the first page are
  // reported. A non-string earlier fails with both kept.
  const Case refused[] = {
      {R"({"page":"0a1b","start":false})", std::nullopt, "0a1b"},
      {R"({"page":"0a1b","start":true,"id":1})", std::nullopt, ""},
      {R"({"start":true})", std::nullopt, ""},
      {R"({"page":"0a1b","id":7,"cmd":"x","args":"\ud83d"})", 7, "0a1b"},
      {R"({"id":7,"page":"0a1b","args":"\ud83d","cmd":"x"})", 7, "0a1b"},
      {R"({"page":"0a1b","args":"\ud83d","id":7,"cmd":"x"})", std::nullopt, "0a1b"},
      {R"({"page":3,"id":7,"cmd":"x","args":"\ud83d"})", 7, ""},
      {R"({"id":7,"id":8,"page":"a","page":"b"})", 7, "a"},
      {R"({"page":"0a1b","id":"7","cmd":"x"})", std::nullopt, "0a1b"},
      {R"({"page":"0a1b","id":7,"cmd":"x","earlier":9})", 7, "0a1b"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    auto message = read_page_message(c.text);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().id, c.id);
    EXPECT_EQ(message.error().page, c.page);
  }
}

}  // namespace
}  // namespace qep::host
