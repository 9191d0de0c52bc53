// Which earlier answer a read-only call's new answer may refer to, headless: the window's main
// thread drives it as these tests do (held, fetched, lines made, a new page load).
#include "qep/host/answer_references.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qep::host {
namespace {

const std::vector<std::string> kReadOnly = {"saved_jobs", "saved_job_reviews"};

PageCall page_call(const std::string& cmd, Json args, std::string earlier = {}) {
  return PageCall{1, cmd, std::move(args), "page", std::move(earlier)};
}

AnswerReferences::Call call(const std::string& cmd, Json args, std::string earlier = {}) {
  return *AnswerReferences::read_only(page_call(cmd, std::move(args), std::move(earlier)),
                                      kReadOnly);
}

std::shared_ptr<const ItemDigests> digests_of(unsigned char first) {
  auto digests = std::make_shared<ItemDigests>();
  digests->lists.push_back({"\"jobs\"", {ItemDigests::Digest{first}}});
  return digests;
}

// One answer of a page load: held under `token`, fetched, its lines made with digests of its
// own. What its lines could refer to.
std::shared_ptr<const ItemDigests> serve(AnswerReferences& references,
                                         const AnswerReferences::Call& to, const std::string& token,
                                         unsigned char items = 0) {
  references.answered(to, true, token);
  const auto fetch = references.fetching(token);
  EXPECT_TRUE(fetch.has_value()) << token;
  if (!fetch) return nullptr;
  references.fetched(*fetch, digests_of(items));
  return fetch->earlier;
}

TEST(AnswerReferences, OnlyReadOnlyCommandsAreCallsAndEqualArgumentsAreOneCall) {
  EXPECT_FALSE(AnswerReferences::read_only(page_call("save_job", Json::object(), "t"), kReadOnly));
  const auto jobs = call("saved_jobs", Json::object(), "t1");
  EXPECT_EQ(jobs.earlier, "t1");
  const auto a = call("saved_job_reviews", Json::parse(R"({"evidenceId":1,"credential":"k"})"));
  const auto b = call("saved_job_reviews", Json::parse(R"({"credential":"k","evidenceId":1})"));
  const auto c = call("saved_job_reviews", Json::parse(R"({"evidenceId":2,"credential":"k"})"));
  EXPECT_EQ(a.key, b.key);
  EXPECT_NE(a.key, c.key);
  EXPECT_NE(a.key, jobs.key);
}

// The next answer refers to the last one served to the same call, and only when the call names
// that very answer's token.
TEST(AnswerReferences, ACallRefersOnlyToTheLastAnswerFetchedToItByItsToken) {
  AnswerReferences references;
  const Json none = Json::object();
  const Json other = Json::parse(R"({"evidenceId":7})");
  EXPECT_EQ(serve(references, call("saved_jobs", none), "t1", 1), nullptr);
  serve(references, call("saved_job_reviews", other), "r1", 9);
  // Named, the last one: referred to.
  const auto first = serve(references, call("saved_jobs", none, "t1"), "t2", 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->lists, digests_of(1)->lists);
  struct Case {
    const char* name;
    AnswerReferences::Call call;
  };
  const Case cases[] = {
      // An older answer of the same call: the page may still hold it, but its lists are not what
      // the digests kept describe.
      {"an earlier answer than the last", call("saved_jobs", none, "t1")},
      {"another call's last answer", call("saved_jobs", none, "r1")},
      {"the same token, another call", call("saved_job_reviews", Json::object(), "t2")},
      {"an unknown token", call("saved_jobs", none, "ffff")},
      {"no token", call("saved_jobs", none)},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    references.answered(each.call, true, "n");
    const auto fetch = references.fetching("n");
    ASSERT_TRUE(fetch.has_value());
    EXPECT_EQ(fetch->earlier, nullptr);
    // Not fetched: "t2" stays the last answer to "saved_jobs".
  }
  const auto last = serve(references, call("saved_jobs", none, "t2"), "t3");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->lists, digests_of(2)->lists);
  // A token is fetched once.
  EXPECT_FALSE(references.fetching("t3"));
}

TEST(AnswerReferences, FailuresAreNeitherReferredToNorReferToAnything) {
  AnswerReferences references;
  const Json none = Json::object();
  serve(references, call("saved_jobs", none), "t1", 1);
  // A large failure is held and fetched like any answer, but is no call's answer here.
  references.answered(call("saved_jobs", none, "t1"), false, "f1");
  EXPECT_FALSE(references.fetching("f1"));
  EXPECT_EQ(references.answers_waiting(), 0u);
  // An inline failure: the page still holds what it held.
  references.answered(call("saved_jobs", none, "t1"), false, std::nullopt);
  EXPECT_NE(serve(references, call("saved_jobs", none, "t1"), "t2"), nullptr);
  // An inline ok answer: the page holds no list of this call any more.
  references.answered(call("saved_jobs", none, "t2"), true, std::nullopt);
  EXPECT_EQ(references.calls_kept(), 0u);
  EXPECT_EQ(serve(references, call("saved_jobs", none, "t2"), "t3"), nullptr);
}

TEST(AnswerReferences, ANewPageLoadForgetsEverythingEvenLinesStillBeingMade) {
  AnswerReferences references;
  const Json none = Json::object();
  serve(references, call("saved_jobs", none), "t1");
  references.answered(call("saved_jobs", none, "t1"), true, "t2");
  const auto making = references.fetching("t2");
  ASSERT_TRUE(making && making->earlier);
  references.answered(call("saved_job_reviews", none), true, "r1");
  references.forget();
  EXPECT_EQ(references.calls_kept(), 0u);
  EXPECT_EQ(references.answers_waiting(), 0u);
  EXPECT_FALSE(references.fetching("r1"));
  // The old load's lines come in after it has gone: they are nobody's last answer.
  references.fetched(*making, digests_of(5));
  EXPECT_EQ(references.calls_kept(), 0u);
  EXPECT_EQ(serve(references, call("saved_jobs", none, "t1"), "t3"), nullptr);
  EXPECT_EQ(serve(references, call("saved_jobs", none, "t2"), "t4"), nullptr);
}

// Calls with ever new arguments keep the digests of a few, the most recently fetched.
TEST(AnswerReferences, TheDigestsOfTheLeastRecentlyFetchedCallsGo) {
  AnswerReferences references;
  const auto reviews = [](int evidence, std::string earlier = {}) {
    return call("saved_job_reviews", Json{{"evidenceId", evidence}}, std::move(earlier));
  };
  const std::size_t kept = AnswerReferences::kCallsKept;
  for (std::size_t n = 0; n < kept; ++n) {
    serve(references, reviews(static_cast<int>(n)), "a" + std::to_string(n));
  }
  // The first call is fetched again, so the second is now the least recent.
  ASSERT_NE(serve(references, reviews(0, "a0"), "b0"), nullptr);
  for (std::size_t n = kept; n < kept + 20; ++n) {
    serve(references, reviews(static_cast<int>(n)), "a" + std::to_string(n));
    EXPECT_LE(references.calls_kept(), kept);
  }
  EXPECT_EQ(references.calls_kept(), kept);
  EXPECT_EQ(serve(references, reviews(1, "a1"), "c1"), nullptr);
  const std::string newest = "a" + std::to_string(kept + 19);
  EXPECT_NE(serve(references, reviews(static_cast<int>(kept + 19), newest), "c2"), nullptr);
}

}  // namespace
}  // namespace qep::host
