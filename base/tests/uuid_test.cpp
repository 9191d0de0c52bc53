/*
 * Tests parse_uuid, format_uuid and new_uuid_v4 together. Every accepted text form must parse to
 * the same 16 bytes and format back to the canonical lower-case hyphenated text, and near-miss
 * forms must be refused. Generated ids must be lower-case version 4 text that round-trips and does
 * not repeat over 1000 draws.
 */
#include "qep/base/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace qep::base {
namespace {

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesTheUsualTextForms) {
  // Accepted forms: hyphenated or plain 32 digits in lower, upper or mixed case, braces only
  // around the hyphenated form, and a lower-case urn:uuid prefix only before the hyphenated form.
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",   "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",       "67E5504410b1426F9247BB680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* text : forms) {
    auto bytes = parse_uuid(text);
    ASSERT_TRUE(bytes.has_value()) << text;
    // Case is lost on parsing, so every form formats to the same lower-case text.
    EXPECT_EQ(format_uuid(*bytes), kCanonical) << text;
  }
  // Any version and variant is a UUID.
  EXPECT_TRUE(parse_uuid("00000000-0000-0000-0000-000000000000").has_value());
  EXPECT_TRUE(parse_uuid("c232ab00-9414-11ec-b3c8-9f6bdeced846").has_value());
  // The bytes follow the text's digit pairs from left to right, with no reordering of the first
  // groups.
  const UuidBytes expected = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                              0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  EXPECT_EQ(parse_uuid(kCanonical), expected);
}

TEST(Uuid, RefusesOtherTexts) {
  // Surrounding white space, other prefixes, other brackets and other separators are all refused.
  const char* refused[] = {
      "",
      "abc",
      "67e55044-10b1-426f-9247-bb680e5fe0c",    // 35 characters
      "67e55044-10b1-426f-9247-bb680e5fe0c80",  // 37
      "67e5504410b1-426f-9247-bb680e5fe0c8-",   // hyphens misplaced
      "67e55044-10b1-426f-9247-bb680e5fe0cg",   // not hex
      "67e55044_10b1_426f_9247_bb680e5fe0c8",
      "67e5504410b1426f9247bb680e5fe0c",  // 31 digits
      "+7e5504410b1426f9247bb680e5fe0c8",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      "{67e5504410b1426f9247bb680e5fe0c8}",  // braces hold the hyphenated form
      "{67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_uuid(text).has_value()) << text;
}

TEST(Uuid, GeneratesLowerCaseVersion4) {
  // The third group must start with 4 and the fourth with 8, 9, a or b; both are fixed by the
  // generator, not left random.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    // Dereferences without a check because the regex match above already implies a parseable form.
    ASSERT_EQ(format_uuid(*parse_uuid(id)), id);
    seen.insert(id);
  }
  // Any repeat among the 1000 ids makes the set smaller.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace qep::base
