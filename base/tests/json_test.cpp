#include "qep/base/json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qep/base/result.hpp"

namespace qep::base::json {
namespace {

std::string parse_error(std::string_view text) {
  auto r = parse_strict(text);
  return r ? std::string("<accepted>") : r.error();
}

TEST(ParseStrict, AcceptsOneValueWithSurroundingWhitespace) {
  const char* accepted[] = {
      R"({"a":1})",
      " \t\r\n{\"a\":1} \n\t\r ",
      "[]",
      "\"x\"",
      "-0",
      "null",
      R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})",  // the same key in different objects
      R"({"s":"nul \u0000 escaped"})",           // an escaped NUL is an ordinary character
      R"({"":1,"a":2})",
  };
  for (const char* text : accepted) EXPECT_TRUE(parse_strict(text).has_value()) << text;
  EXPECT_EQ((*parse_strict(R"( {"a":1} )"))["a"], 1);
}

TEST(ParseStrict, RefusesWhatTheLibraryWouldLetThrough) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"b":1,"b":2}})", "duplicate field `b`"},
      {R"({"a":1,"\u0061":2})", "duplicate field `a`"},  // compared after unescaping
      {"1e400", "number out of range"},
      {R"([{"ok":1},{"b":1,"c":{},"b":2}])", "duplicate field `b`"},
      {R"({"a":1} {})", "trailing characters"},
      {R"({"a":1}x)", "trailing characters"},
      {"1 2", "trailing characters"},
      {std::string("{\"a\":1}\0xyz", 11), "invalid NUL byte"},
      {std::string("{\"a\":\"x\0\"}", 10), "invalid NUL byte"},
      {"\xEF\xBB\xBF{}", "expected value"},  // byte-order mark
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {R"({"a":1)", "EOF while parsing a value"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(ParseStrict, RefusesMalformedText) {
  const char* refused[] = {
      "/* comment */ {}",
      "{'a':1}",
      R"({"a":1,})",
      "[1,]",
      "01",
      "+1",
      "NaN",
      R"("\ud800")",
      "{a:1}",
      "tru",
      "\"a\xFF\"",
      "\"\xC0\xAF\"",
      "\"tab\there\"",
      "1.",
      ".5",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_strict(text).has_value()) << text;
}

TEST(ParseStrict, CapsTheDepth) {
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse_strict(nested(kDefaultMaxDepth, "[", "]")).has_value());
  EXPECT_EQ(parse_error(nested(kDefaultMaxDepth + 1, "[", "]")), "recursion limit exceeded");
  EXPECT_EQ(parse_error(nested(kDefaultMaxDepth + 1, R"({"a":)", "}")), "recursion limit exceeded");
  EXPECT_EQ(parse_error(nested(100000, "[", "]")), "recursion limit exceeded");
  EXPECT_EQ(parse_error(nested(100000, R"({"k":[)", "]}")), "recursion limit exceeded");
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded");
  EXPECT_TRUE(parse_strict("[[[1]]]", 3).has_value());
  EXPECT_FALSE(parse_strict("[[[1]]]", 2).has_value());
}

TEST(Integer, KindAndRange) {
  struct Case {
    std::string text;
    std::string result;  // the value, or the message
  };
  auto u8 = [](const Json& v) {
    auto r = integer<std::uint8_t>(v);
    return r ? std::to_string(*r) : r.error();
  };
  auto u32 = [](const Json& v) {
    auto r = integer<std::uint32_t>(v);
    return r ? std::to_string(*r) : r.error();
  };
  auto u64 = [](const Json& v) {
    auto r = integer<std::uint64_t>(v);
    return r ? std::to_string(*r) : r.error();
  };
  auto i64 = [](const Json& v) {
    auto r = integer<std::int64_t>(v);
    return r ? std::to_string(*r) : r.error();
  };
  using Reader = std::string (*)(const Json&);
  struct Row {
    const char* text;
    Reader read;
    const char* result;
  };
  const Row rows[] = {
      {"0", u8, "0"},
      {"255", u8, "255"},
      {"256", u8, "invalid value: integer `256`, expected u8"},
      {"-1", u8, "invalid value: integer `-1`, expected u8"},
      {"\"1\"", u8, "invalid type: string \"1\", expected u8"},
      {"1", u32, "1"},
      {"1.0", u32, "invalid type: floating point `1.0`, expected u32"},
      {"-1", u32, "invalid value: integer `-1`, expected u32"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"18446744073709551615", u64, "18446744073709551615"},
      {"18446744073709551616", u64, "invalid value: integer `18446744073709551616`, expected u64"},
      {"-9223372036854775809", u64, "invalid value: integer `-9223372036854775809`, expected u64"},
      {"18446744073709551616", i64, "invalid value: integer `18446744073709551616`, expected i64"},
      {"18446744073709551616", u8, "invalid value: integer `18446744073709551616`, expected u8"},
      {"1.8446744073709551616e19", u64,
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"18446744073709551616.0", u64,
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"-9223372036854775808", i64, "-9223372036854775808"},
      {"9223372036854775807", i64, "9223372036854775807"},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809", i64, "invalid value: integer `-9223372036854775809`, expected i64"},
      {"-0", i64, "0"},
      {"7.5", i64, "invalid type: floating point `7.5`, expected i64"},
      {"1e3", i64, "invalid type: floating point `1000.0`, expected i64"},
      {"\"7\"", i64, "invalid type: string \"7\", expected i64"},
      {"true", i64, "invalid type: boolean `true`, expected i64"},
      {"null", i64, "invalid type: null, expected i64"},
      {"[]", i64, "invalid type: sequence, expected i64"},
      {"{}", i64, "invalid type: map, expected i64"},
  };
  for (const auto& row : rows) {
    auto parsed = parse_strict(row.text);
    ASSERT_TRUE(parsed.has_value()) << row.text;
    EXPECT_EQ(row.read(*parsed), row.result) << row.text;
  }
  // Values built in code are signed even when positive.
  EXPECT_EQ(*integer<std::uint16_t>(Json(5)), 5);
  EXPECT_FALSE(integer<std::uint16_t>(Json(-5)).has_value());
  EXPECT_EQ(*integer<std::int32_t>(Json(-5)), -5);
}

TEST(Describe, NamesKindAndValue) {
  struct Row {
    const char* text;
    const char* description;
  };
  const Row rows[] = {
      {"0.5", "floating point `0.5`"},      {"1e20", "floating point `1e20`"},
      {"1e-7", "floating point `1e-7`"},    {"123456.789", "floating point `123456.789`"},
      {"-2.0", "floating point `-2.0`"},    {R"("a\"b\\c\nd")", R"(string "a\"b\\c\nd")"},
      {"\"\\u0001\"", R"(string "\u{1}")"}, {"\"\u4E2D\"", "string \"\u4E2D\""},
      {"false", "boolean `false`"},         {"-12", "integer `-12`"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe(*parse_strict(row.text)), row.description);
  EXPECT_EQ(invalid_type(Json(3), "a string"), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(invalid_type(*parse_strict("-100000000000000000000000000000"), "a string"),
            "invalid type: integer `-100000000000000000000000000000`, expected a string");
}

TEST(WideIntegers, AreWrittenAsTheNumbersTheyReadAs) {
  const char* text = R"([18446744073709551616,{"a":-9223372036854775809},1e400])";
  EXPECT_EQ(parse_strict(text).error(), "number out of range");
  const char* in_range = R"([18446744073709551616,{"a":-9223372036854775809,"b":1.5}])";
  const auto parsed = parse_strict(in_range);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const std::string as_library = Json::parse(in_range).dump();
  EXPECT_EQ(as_library, R"([1.8446744073709552e+19,{"a":-9.223372036854776e+18,"b":1.5}])");
  EXPECT_EQ(write_compact(OrderedJson(*parsed)), as_library);
  EXPECT_EQ(write_compact_lossy(OrderedJson(*parsed)), as_library);
}

TEST(Readers, TextBooleanAndVariant) {
  EXPECT_EQ(*text(Json("x")), "x");
  EXPECT_EQ(text(Json(3)).error(), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(text(Json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_TRUE(*boolean(Json(true)));
  EXPECT_EQ(boolean(Json("true")).error(), "invalid type: string \"true\", expected a boolean");

  const auto languages = {std::string_view("en"), std::string_view("zh-TW")};
  EXPECT_EQ(*variant(Json("zh-TW"), languages), 1u);
  EXPECT_EQ(variant(Json("EN"), languages).error(),
            "unknown variant `EN`, expected `en` or `zh-TW`");
  EXPECT_EQ(variant(Json("zh_TW"), languages).error(),
            "unknown variant `zh_TW`, expected `en` or `zh-TW`");
  EXPECT_EQ(variant(Json(3), languages).error(), "invalid type: integer `3`, expected a string");
}

TEST(Fields, RecordReaderRefusesUnknownAndMissingKeys) {
  constexpr auto kRecord = "ScanInput";
  const auto keys = {std::string_view("cv"), std::string_view("supplemental"),
                     std::string_view("jd"), std::string_view("language")};
  auto read = [&](std::string_view text) -> Result<std::string> {
    auto value = parse_strict(text);
    if (!value) return std::unexpected(value.error());
    auto fields = Fields::of(*value, kRecord, keys);
    if (!fields) return std::unexpected(fields.error());
    auto cv = fields->text("cv");
    if (!cv) return std::unexpected(cv.error());
    auto supplemental = fields->text("supplemental");
    if (!supplemental) return std::unexpected(supplemental.error());
    auto jd = fields->text("jd");
    if (!jd) return std::unexpected(jd.error());
    auto language = fields->require("language");
    if (!language) return std::unexpected(language.error());
    auto index = variant(**language, {"en", "zh-TW"});
    if (!index) return std::unexpected(index.error());
    return *cv + "|" + *supplemental + "|" + *jd + "|" + std::to_string(*index);
  };
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {R"({"cv":"c","supplemental":"","jd":"j","language":"en"})", "c||j|0"},
      {R"({"language":"zh-TW","jd":"j","supplemental":"s","cv":"c"})", "c|s|j|1"},
      {R"({"cv":"c","supplemental":"","jd":"j","language":"en","x":1})",
       "unknown field `x`, expected one of `cv`, `supplemental`, `jd`, `language`"},
      {R"({"cv":"c","jd":"j","language":"en"})", "missing field `supplemental`"},
      {R"({"cv":"c","supplemental":null,"jd":"j","language":"en"})",
       "invalid type: null, expected a string"},
      {R"({"cv":"c","supplemental":"","jd":"j","language":"EN"})",
       "unknown variant `EN`, expected `en` or `zh-TW`"},
      {R"({"cv":"c","cv":"d","supplemental":"","jd":"j","language":"en"})", "duplicate field `cv`"},
      {R"(["c","","j","en"])", "invalid type: sequence, expected struct ScanInput"},
      {R"("text")", "invalid type: string \"text\", expected struct ScanInput"},
      {R"({"cv":"c","supplemental":"","jd":"j","language":"en"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.text;
  }
}

TEST(Fields, ExpectedKeysWording) {
  const Json value = *parse_strict(R"({"x":1})");
  EXPECT_EQ(Fields::of(value, "R", {"a"}).error(), "unknown field `x`, expected `a`");
  EXPECT_EQ(Fields::of(value, "R", {"a", "b"}).error(), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(Fields::of(value, "R", std::vector<std::string_view>{}).error(),
            "unknown field `x`, there are no fields");
  EXPECT_TRUE(Fields::of(value, "R", {"a"}, UnknownKeys::ignore).has_value());
}

TEST(Fields, LenientReaderIgnoresUnknownKeysButNotRepeatedOnes) {
  const Json value = *parse_strict(R"({"ok":true,"extra":{"deep":[1]},"count":3,"note":null})");
  auto fields = Fields::of(value, "Answer", {"ok", "count", "note", "list"}, UnknownKeys::ignore);
  ASSERT_TRUE(fields.has_value());
  EXPECT_TRUE(*fields->boolean("ok"));
  EXPECT_EQ(*fields->integer<std::uint32_t>("count"), 3u);
  EXPECT_EQ(*fields->optional_integer<std::uint32_t>("count"), 3u);
  EXPECT_EQ(*fields->optional_text("note"), std::nullopt);
  EXPECT_EQ(*fields->optional_text("absent"), std::nullopt);
  EXPECT_EQ(*fields->optional_boolean("note"), std::nullopt);
  EXPECT_EQ(*fields->optional_integer<std::int64_t>("absent"), std::nullopt);
  EXPECT_EQ(fields->optional_text("count").error(), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(fields->integer<std::uint8_t>("ok").error(),
            "invalid type: boolean `true`, expected u8");
  EXPECT_EQ(fields->array("list").error(), "missing field `list`");
  EXPECT_EQ(fields->array("ok").error(), "invalid type: boolean `true`, expected a sequence");
  EXPECT_EQ(fields->object("count").error(), "invalid type: integer `3`, expected a map");
  EXPECT_FALSE(parse_strict(R"({"ok":true,"extra":{"d":1,"d":2}})").has_value());
}

TEST(Fields, ArrayFormInDeclaredOrder) {
  const auto keys = {std::string_view("evidenceId"), std::string_view("language")};
  const Json pair = *parse_strict(R"([7,"en"])");
  auto fields = Fields::of(pair, "ExpectedContext", keys, UnknownKeys::refuse, ArrayForm::accept);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(*fields->integer<std::int64_t>("evidenceId"), 7);
  EXPECT_EQ(*fields->text("language"), "en");
  EXPECT_EQ(Fields::of(*parse_strict(R"([7])"), "ExpectedContext", keys, UnknownKeys::refuse,
                       ArrayForm::accept)
                .error(),
            "invalid length 1, expected struct ExpectedContext with 2 elements");
  EXPECT_EQ(Fields::of(*parse_strict(R"([7,"en",1])"), "ExpectedContext", keys, UnknownKeys::refuse,
                       ArrayForm::accept)
                .error(),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(Fields::of(pair, "ExpectedContext", keys).error(),
            "invalid type: sequence, expected struct ExpectedContext");
}

TEST(WriteCompact, KeepsDeclaredOrderAndRefusesInvalidUtf8) {
  OrderedJson record;
  record["cv"] = "CV \u4E2D";
  record["supplemental"] = "";
  record["jd"] = "line\nbreak \"quoted\"";
  record["language"] = "en";
  record["salary"] = nullptr;
  record["score"] = 87;
  const std::string expected = R"({"cv":"CV )"
                               "\u4E2D"
                               R"(","supplemental":"","jd":"line\nbreak \"quoted\"",)"
                               R"("language":"en","salary":null,"score":87})";
  EXPECT_EQ(*write_compact(record), expected);
  auto back = parse_strict(expected);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["jd"], "line\nbreak \"quoted\"");

  OrderedJson bad;
  bad["text"] = std::string("ok \xFF\xFE end");
  EXPECT_FALSE(write_compact(bad).has_value());
  EXPECT_EQ(write_compact_lossy(bad), "{\"text\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"}");
  // Sorted keys come out as the value iterates them.
  Json sorted = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(*write_compact(sorted), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace qep::base::json
