/*
 * Tests of ArgReader, which reads one named argument of a command from a Payload. On failure it
 * returns text of the form "invalid args `key` for command `cmd`: <reason>". Payloads come from
 * the strict JSON reader or are raw bytes. Case tables cover the range and type errors of
 * integers, unsigned counts, optional keys, texts, booleans, word lists, and records given as an
 * object or as an array.
 */
#include "qep/host/args.hpp"

#include <gtest/gtest.h>

#include "qep/base/json.hpp"

namespace qep::host {
namespace {

// The parse result is dereferenced unchecked, so every payload text in these tests must be valid
// JSON.
Payload json(std::string_view text) {
  return *base::json::parse_strict(text);
}

TEST(HostArgReader, IntegerKindsAndTheirErrors) {
  struct Case {
    std::string_view payload;
    std::string expected;  // empty: reads 7
  };
  const std::string prefix = "invalid args `id` for command `select_job_scan_profile`: ";
  // Integers must be JSON integers within i64. Strings, null and floats, even 3.0, are type
  // errors; one past either end of the range is a value error that quotes the literal. An array
  // payload has no keys, so it reports the key as missing.
  const Case cases[] = {
      {R"({"id":7})", ""},
      {R"({})", prefix + "command select_job_scan_profile missing required key id"},
      {R"({"id":"7"})", prefix + "invalid type: string \"7\", expected i64"},
      {R"({"id":7.5})", prefix + "invalid type: floating point `7.5`, expected i64"},
      {R"({"id":3.0})", prefix + "invalid type: floating point `3.0`, expected i64"},
      {R"({"id":null})", prefix + "invalid type: null, expected i64"},
      {R"({"id":9223372036854775808})",
       prefix + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":-9223372036854775809})",
       prefix + "invalid value: integer `-9223372036854775809`, expected i64"},
      {R"({"id":18446744073709551616})",
       prefix + "invalid value: integer `18446744073709551616`, expected i64"},
      {R"([7])", prefix + "command select_job_scan_profile missing required key id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto payload = json(c.payload);
    // A fresh reader is built for each case. The command name appears both in the prefix and in
    // the missing-key reason.
    auto id = ArgReader("select_job_scan_profile", payload).integer("id");
    if (c.expected.empty()) {
      ASSERT_TRUE(id.has_value()) << id.error();
      EXPECT_EQ(*id, 7);
    } else {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error(), c.expected);
    }
  }
}

TEST(HostArgReader, BytesPayloadNamesTheKey) {
  // A bytes payload has no keys, so reading any key fails with a reason that names the key and the
  // bytes payload.
  Payload raw = RawBytes{"\x01\x02"};
  auto credential = ArgReader("scan_saved_job", raw).text("credential");
  ASSERT_FALSE(credential.has_value());
  EXPECT_EQ(credential.error(),
            "invalid args `credential` for command `scan_saved_job`: command scan_saved_job "
            "expected a value for key credential but the IPC call used a bytes payload");
  // Optional kinds cannot read a bytes payload either.
  EXPECT_FALSE(ArgReader("c", raw).optional_integer("reviewId").has_value());
}

TEST(HostArgReader, CountAndOptionalKinds) {
  auto payload =
      json(R"({"maxCredits":-1,"big":18446744073709551615,"bigger":18446744073709551616,)"
           R"("reviewId":null})");
  ArgReader reader("collect_and_scan", payload);
  // count is unsigned 64-bit. -1 and 2^64 are value errors, while 2^64-1 is read in full.
  EXPECT_EQ(reader.count("maxCredits").error(),
            "invalid args `maxCredits` for command `collect_and_scan`: invalid value: integer "
            "`-1`, expected u64");
  EXPECT_EQ(reader.count("bigger").error(),
            "invalid args `bigger` for command `collect_and_scan`: invalid value: integer "
            "`18446744073709551616`, expected u64");
  EXPECT_EQ(*reader.count("big"), 18446744073709551615ull);
  // An optional kind gives nullopt both for an explicit null and for an absent key.
  EXPECT_EQ(*reader.optional_integer("reviewId"), std::nullopt);
  EXPECT_EQ(*reader.optional_integer("absent"), std::nullopt);
  EXPECT_EQ(*reader.optional_text("absent"), std::nullopt);
}

TEST(HostArgReader, TextsBooleansAndWords) {
  auto payload =
      json(R"({"urls":["a",3],"none":[],"flag":"true","workType":"casual","lang":"zh-TW","n":1})");
  ArgReader reader("cmd", payload);
  // A list of texts fails at its first non-string element and quotes that element; an empty list
  // reads as empty.
  EXPECT_EQ(reader.texts("urls").error(),
            "invalid args `urls` for command `cmd`: invalid type: integer `3`, expected a string");
  EXPECT_TRUE(reader.texts("none")->empty());
  // The string "true" is not a boolean.
  EXPECT_EQ(reader.boolean("flag").error(),
            "invalid args `flag` for command `cmd`: invalid type: string \"true\", expected a "
            "boolean");
  // word and optional_word accept only the listed spellings, and the error lists them joined with
  // "or".
  EXPECT_EQ(reader.optional_word("workType", {"fullTime", "partTimeCasual"}).error(),
            "invalid args `workType` for command `cmd`: unknown variant `casual`, expected "
            "`fullTime` or `partTimeCasual`");
  EXPECT_EQ(*reader.word("lang", {"en", "zh-TW"}), "zh-TW");
  EXPECT_EQ(reader.text("n").error(),
            "invalid args `n` for command `cmd`: invalid type: integer `1`, expected a string");
}

TEST(HostArgReader, RecordsInObjectAndArrayForm) {
  // A record spec names the struct and lists its fields in order, each with a kind and, for words,
  // the allowed values. That order is what the array form relies on.
  const RecordSpec shape{"ExpectedContext",
                         {{"evidenceId", FieldSpec::Kind::integer, {}},
                          {"language", FieldSpec::Kind::word, {"en", "zh-TW"}}}};
  const std::string prefix = "invalid args `expected` for command `start_job_scan`: ";
  struct Case {
    std::string_view payload;
    std::string expected;  // empty: reads {"evidenceId":4,"language":"en"}
  };
  // The array form maps elements to fields by position, and a shorter array is a length error that
  // names the struct. The object form refuses missing and unknown fields, and each word field is
  // checked like a plain word. Both good forms read to the same object.
  const Case cases[] = {
      {R"({"expected":{"evidenceId":4,"language":"en"}})", ""},
      {R"({"expected":[4,"en"]})", ""},
      {R"({"expected":{"evidenceId":4}})", prefix + "missing field `language`"},
      {R"({"expected":{"evidenceId":4,"language":"en","x":1}})",
       prefix + "unknown field `x`, expected `evidenceId` or `language`"},
      {R"({"expected":[4]})",
       prefix + "invalid length 1, expected struct ExpectedContext with 2 elements"},
      {R"({"expected":{"evidenceId":4,"language":"fr"}})",
       prefix + "unknown variant `fr`, expected `en` or `zh-TW`"},
      {R"({"expected":"x"})",
       prefix + "invalid type: string \"x\", expected struct ExpectedContext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto payload = json(c.payload);
    auto record = ArgReader("start_job_scan", payload).record("expected", shape);
    if (c.expected.empty()) {
      ASSERT_TRUE(record.has_value()) << record.error();
      EXPECT_EQ(record->dump(), R"({"evidenceId":4,"language":"en"})");
    } else {
      ASSERT_FALSE(record.has_value());
      EXPECT_EQ(record.error(), c.expected);
    }
  }
}

}  // namespace
}  // namespace qep::host
