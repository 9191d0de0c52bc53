/*
 * Tests guarded, which runs a body and passes its value or Result through unchanged. Any exception
 * the body throws becomes an error holding a fixed text, while that text and the exception's cause
 * are written to standard error. Standard error is captured around the calls, which shows that
 * nothing is written on success and gives the exact report line on failure. Further cases cover
 * the optional where text that leads the cause, report_failure called directly, and
 * current_exception_text with no exception active.
 */
#include "qep/base/guarded.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace qep::base {
namespace {

constexpr std::string_view kFixed = "QEP could not finish this.";

TEST(Guarded, ValuesAndResultsPassThroughUnchanged) {
  testing::internal::CaptureStderr();
  // A plain int is wrapped in a Result, while a returned Result is passed through as is rather
  // than nested.
  EXPECT_EQ(guarded(kFixed, [] { return 7; }), Result<int>(7));
  EXPECT_EQ(guarded(kFixed, [] { return Result<int>(8); }), Result<int>(8));
  // A body's own error text is its answer, not the fixed text.
  EXPECT_EQ(guarded(kFixed, [] { return Result<int>(std::unexpected("own text")); }),
            Result<int>(std::unexpected("own text")));
  bool ran = false;
  // A void body gives a Result<void> that tests true when the body returns normally.
  EXPECT_TRUE(guarded(kFixed, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Guarded, AnExceptionBecomesTheFixedTextAndItsCauseGoesToStandardError) {
  struct Case {
    std::function<int()> body;
    std::string line;
  };
  // For standard exceptions the cause is the exception's message; a thrown int, which is not one,
  // gets a fixed phrase instead.
  const Case cases[] = {
      {[]() -> int { throw std::runtime_error("disk on fire"); },
       "QEP could not finish this. (cause: disk on fire)\n"},
      {[]() -> int { throw std::bad_alloc(); },
       "QEP could not finish this. (cause: std::bad_alloc)\n"},
      {[]() -> int { throw 42; },
       "QEP could not finish this. (cause: an exception of unknown type)\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const Result<int> result = guarded(kFixed, c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(result, Result<int>(std::unexpected(std::string(kFixed))));
  }
}

TEST(Guarded, AVoidBodyThatThrowsGivesTheFixedText) {
  testing::internal::CaptureStderr();
  const Result<void> done = guarded(kFixed, [] { throw std::logic_error("broken"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QEP could not finish this. (cause: broken)\n");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), kFixed);
}

TEST(Guarded, AWhereLeadsTheCauseInTheReport) {
  testing::internal::CaptureStderr();
  const Result<void> done =
      guarded(kFixed, "command x failed", [] { throw std::runtime_error("boom"); });
  // An empty where leaves the cause on its own, with no prefix or colon.
  report_failure(kFixed, "", "plain");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QEP could not finish this. (cause: command x failed: boom)\n"
            "QEP could not finish this. (cause: plain)\n");
  EXPECT_EQ(done, Result<void>(std::unexpected(std::string(kFixed))));
}

TEST(Guarded, OutsideACatchBlockThereIsNoException) {
  // With no exception being handled, the text is the phrase "no exception".
  EXPECT_EQ(current_exception_text(), "no exception");
}

}  // namespace
}  // namespace qep::base
