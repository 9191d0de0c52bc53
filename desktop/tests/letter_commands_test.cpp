// The cover-letter commands through the real command table and dispatcher, on a real database in
// a temporary data folder and the fake scan service on 127.0.0.1.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collection_slot.hpp"
#include "command_shell.hpp"
#include "content_identity.hpp"
#include "desktop_store.hpp"
#include "job_reviews/review_store.hpp"
#include "job_scan_profiles.hpp"
#include "lib.hpp"
#include "qep/contract/cover_letter.hpp"
#include "qep/testing/fake_scan_service.hpp"
#include "saved_job.hpp"

namespace qep::desktop {
namespace {

namespace fs = std::filesystem;
using contract::CoverLetterResult;
using contract::ReviewLanguage;
using testing::FakeScanService;
using testing::ScriptedAnswer;

// Values shared by the fake service answers, the command arguments and the expected letter JSON.
constexpr std::string_view kCredential = "secret-token";
constexpr std::string_view kCv = "Ten years of C++.";
constexpr std::string_view kJd = "We need C++.";
constexpr std::string_view kPolicyPath = "/v1/cover-letters/policy";
constexpr std::string_view kLettersPath = "/v1/cover-letters";

using testing::err;
using testing::ScopedEnv;

// The command table under this file's own application identifier.
struct Shell : testing::CommandShell {
  explicit Shell(std::optional<fs::path> data_dir)
      : CommandShell(std::move(data_dir), "test.lettercmds") {}
};
// Field order is text, model, configured model, prompt version. This matches the model "model-a"
// and configuredModel "model-b" that letter_json expects.
CoverLetterResult letter_of(std::string text) {
  return CoverLetterResult{std::move(text), "model-a", "model-b", "cover-letter-v1"};
}

// A successful letter answer as the service would send it: status 200 with the letter's JSON.
ScriptedAnswer letter_answer(std::string text) {
  return ScriptedAnswer::json(200, *letter_of(std::move(text)).to_json_text());
}

// A service error body with a code and a retryable flag. The tests show that 404
// operation_not_found leaves an operation pending, while 402 insufficient_balance marks it failed.
ScriptedAnswer error_record(int status, std::string_view code, bool retryable) {
  return ScriptedAnswer::json(status, R"({"code":")" + std::string(code) + R"(","retryable":)" +
                                          (retryable ? "true" : "false") + "}");
}

// A scan result whose match level is derived from the same score of 85, so only the schema version
// varies. World uses version 2, and a version 1 review is refused as invalid evidence.
contract::ScanResult scan_result(std::uint8_t schema_version) {
  contract::ScanResult result;
  result.prompt_version = "scan-v2";
  result.configured_model = "model-a";
  result.review.schema_version = schema_version;
  result.review.score = 85;
  result.review.summary = "Fits.";
  result.match_level = std::string(contract::match_level_of(85));
  result.model = "model-a";
  return result;
}

// One data folder with a selected profile, the AI-transfer consent, a job with a saved Job Review
// for that profile, the fake service behind QEP_API_URL and the shell in front.
class World {
 public:
  // Members are built in declaration order: service_, then temp_, api_url_, db_ and shell. So
  // service_.url is ready for api_url_, and temp_ exists before the shell and the stores use its
  // path.
  World() : api_url_("QEP_API_URL", service_.url("/")) {
    auto reviews = job_reviews::JobReviews::open_in(dir());
    EXPECT_TRUE(reviews.has_value());
    // Consent is given before anything else, so each refusal case switches off only the check it
    // targets.
    EXPECT_TRUE(reviews->give_consent());
    auto profiles = job_scan_profiles::JobScanProfiles::open_in(dir());
    EXPECT_TRUE(profiles.has_value());
    auto saved =
        profiles->save(std::nullopt, {"Profile", std::string(kCv), "", ReviewLanguage::en});
    EXPECT_TRUE(saved.has_value());
    profile_id = saved->id;
    evidence_id = saved->evidence_id;
    // Selects the saved profile, so generate's default evidence id and English match the
    // selection.
    EXPECT_TRUE(profiles->select(profile_id));
    // The default job has a schema-2 Job Review for this profile.
    job = add_job("1", 2);
    // Opened without OPEN_CREATE, so this relies on the stores above having already created the
    // database file.
    db_.emplace((dir() / "qep.sqlite3").string(), SQLite::OPEN_READWRITE);
  }

  const fs::path& dir() const { return temp_.path(); }
  SQLite::Database& db() { return *db_; }

  // A saved job, with a Job Review of the given schema version unless it is 0.
  std::int64_t add_job(const std::string& n, std::uint8_t review_schema) {
    auto store = desktop_store::DesktopStore::open_in(dir());
    EXPECT_TRUE(store.has_value());
    const auto saved =
        testing::save_job(*store, testing::seek_job(n, {.description = std::string(kJd)}));
    if (review_schema != 0) {
      auto reviews = job_reviews::JobReviews::open_in(dir());
      EXPECT_TRUE(reviews.has_value());
      job_scan_profiles::CandidateSnapshot snapshot{std::string(kCv), "", evidence_id,
                                                    ReviewLanguage::en};
      auto prepared = reviews->prepare(saved, snapshot);
      EXPECT_TRUE(prepared.has_value());
      EXPECT_TRUE(reviews->save(prepared->operation_key, scan_result(review_schema)));
    }
    return saved.id;
  }

  // Builds the command arguments by hand. Each default falls back to the World's job and evidence
  // id.
  std::string generate(std::optional<std::int64_t> job_id = {},
                       std::optional<std::int64_t> evidence = {},
                       std::string_view language = "en") {
    return shell.call("generate_cover_letter",
                      R"({"credential":")" + std::string(kCredential) + R"(","jobId":)" +
                          std::to_string(job_id.value_or(job)) + R"(,"evidenceId":)" +
                          std::to_string(evidence.value_or(evidence_id)) + R"(,"language":")" +
                          std::string(language) + R"("})");
  }
  // Sends evidenceId -1 and language "x". The tests still get ok answers, so recovery does not act
  // on these fields.
  std::string recover() {
    return shell.call("recover_cover_letter", R"({"credential":")" + std::string(kCredential) +
                                                  R"(","jobId":)" + std::to_string(job) +
                                                  R"(,"evidenceId":-1,"language":"x"})");
  }

  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }
  // Counts every cover-letter operation row. The refusal cases expect 0.
  std::int64_t operations() { return count("SELECT COUNT(*) FROM cover_letter_operations"); }
  // Valid only while exactly one operation row exists.
  std::string only_key() {
    return db().execAndGet("SELECT operation_key FROM cover_letter_operations").getString();
  }
  std::string status(const std::string& key) {
    return db()
        .execAndGet("SELECT status FROM cover_letter_operations WHERE operation_key='" + key + "'")
        .getString();
  }
  // The JSON of one saved letter as the commands answer it.
  std::string letter_json(std::int64_t id, std::string_view text) {
    // The candidate hash is taken over kCv and an empty supplemental, the same texts as the
    // World's profile.
    return R"({"id":)" + std::to_string(id) + R"(,"jobId":)" + std::to_string(job) +
           R"(,"candidateHash":")" + content_identity::candidate_hash(kCv, "") +
           R"(","result":{"text":")" + std::string(text) +
           R"(","model":"model-a","configuredModel":"model-b","promptVersion":"cover-letter-v1"}})";
  }

  // Declared first so it is constructed before api_url_ reads its URL.
  FakeScanService service_;

 private:
  testing::TempDir temp_{"qep-lettercmds"};
  ScopedEnv api_url_;
  std::optional<SQLite::Database> db_;

 public:
  // Declared after temp_, whose path it needs at construction.
  Shell shell{temp_.path()};
  std::int64_t profile_id = 0;
  std::int64_t evidence_id = 0;
  std::int64_t job = 0;
};

// ---- generate_cover_letter ----

TEST(CmdLetterGenerate, WritesStoresAndAnswersEveryLetterOfTheJobNewestFirst) {
  // Letter ids start at 1, and each answer lists every letter of the job, newest first.
  World w;
  w.service_.enqueue("POST", kLettersPath, letter_answer("First"));
  EXPECT_EQ(w.generate(), "ok [" + w.letter_json(1, "First") + "]");
  // The slot is free again after a successful generate.
  EXPECT_FALSE(w.shell.slot().busy());

  w.service_.enqueue("POST", kLettersPath, letter_answer("Second"));
  EXPECT_EQ(w.generate(),
            "ok [" + w.letter_json(2, "Second") + "," + w.letter_json(1, "First") + "]");

  // Each request went once, under the key of the operation that now holds its letter.
  const auto requests = w.service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Each generate sent exactly one request, in order, so letter id N matches request index N-1.
  for (std::int64_t id : {1, 2}) {
    const auto& request = requests[id - 1];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kCredential));
    const std::string key =
        w.db()
            .execAndGet("SELECT operation_key FROM cover_letters WHERE id=" + std::to_string(id))
            .getString();
    // The Idempotency-Key is the same operation key that is stored with the resulting letter.
    EXPECT_EQ(request.header("Idempotency-Key"), key);
    EXPECT_EQ(w.status(key), "complete");
  }
  EXPECT_FALSE(w.shell.slot().busy());
}

// Each refusal leaves no operation behind, sends nothing and frees the slot.
TEST(CmdLetterGenerate, RefusesWithTheFirstFailingCheck) {
  struct Case {
    std::string name;
    std::function<std::string(World&)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"slot taken",
       [](World& w) {
         // The permit stays held while generate runs and is released when the lambda returns.
         auto permit = w.shell.slot().acquire();
         return w.generate();
       },
       err("QEP is already collecting jobs. Wait for the current run to finish.")},
      {"language not a review language", [](World& w) { return w.generate({}, {}, "fr"); },
       err("invalid args `language` for command `generate_cover_letter`: unknown variant `fr`, "
           "expected `en` or `zh-TW`")},
      {"nothing selected",
       [](World& w) {
         // Clears the selection directly in the table.
         w.db().exec("UPDATE selected_job_scan_profile SET profile_id=NULL");
         return w.generate();
       },
       err("Select a Profile before starting a Job Scan.")},
      {"other evidence id", [](World& w) { return w.generate({}, w.evidence_id + 1); },
       err("The selected Profile changed. Review it and start again.")},
      {"other language", [](World& w) { return w.generate({}, {}, "zh-TW"); },
       err("The selected Profile changed. Review it and start again.")},
      {"address not absolute",
       [](World& w) {
         // Each ScopedEnv lasts only for its lambda, and every case builds its own World.
         ScopedEnv url("QEP_API_URL", "example.com/letters");
         return w.generate();
       },
       err("QEP_API_URL must be an absolute HTTPS or loopback HTTP URL.")},
      {"remote http",
       [](World& w) {
         ScopedEnv url("QEP_API_URL", "http://example.com/");
         return w.generate();
       },
       err("QEP_API_URL requires HTTPS; HTTP is limited to loopback development.")},
      {"no consent",
       [](World& w) {
         w.db().exec("UPDATE ai_transfer_consent SET consent=0");
         return w.generate();
       },
       err("Allow AI data transfer before generating a Cover Letter.")},
      {"no saved review", [](World& w) { return w.generate(w.add_job("2", 0)); },
       err("Scan this job with the selected Profile before generating a Cover Letter.")},
      {"profile language changed",
       [](World& w) {
         // Same texts, so the evidence id stays; the review was written in English.
         auto profiles = job_scan_profiles::JobScanProfiles::open_in(w.dir());
         EXPECT_TRUE(profiles->save(w.profile_id,
                                    {"Profile", std::string(kCv), "", ReviewLanguage::zh_tw}));
         // The selection now matches zh-TW, but the saved review was made in English, so it no
         // longer counts as evidence.
         return w.generate({}, {}, "zh-TW");
       },
       err("Candidate content or JD changed. Explicitly Scan again before generating a Cover "
           "Letter.")},
      {"review of schema version 1", [](World& w) { return w.generate(w.add_job("2", 1)); },
       err("Cover Letter evidence is invalid.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh World per case, so no slot, operation or request carries over.
    World w;
    EXPECT_EQ(c.run(w), c.expected);
    EXPECT_EQ(w.operations(), 0);
    EXPECT_EQ(w.service_.request_count(), 0u);
    EXPECT_FALSE(w.shell.slot().busy());
  }
}

// With XDG_DATA_HOME and HOME unset and no explicit folder, both commands fail and still release
// the slot.
TEST(CmdLetterGenerate, UnresolvableDataFolderFreesTheSlot) {
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  Shell shell(std::nullopt);
  EXPECT_EQ(shell.call("generate_cover_letter",
                       R"({"credential":"c","jobId":1,"evidenceId":1,"language":"en"})"),
            err("QEP could not find its local data folder."));
  EXPECT_EQ(shell.call("recover_cover_letter", R"({"credential":"c","jobId":1})"),
            err("QEP could not find its local data folder."));
  EXPECT_FALSE(shell.slot().busy());
}

// An uncertain outcome stays pending and blocks the job until a recovery settles it; a final
// error frees the job at once.
TEST(CmdLetterGenerate, PendingOperationBlocksTheJobUntilRecovered) {
  // An HTML 503 answer leaves the outcome uncertain, so the operation stays pending.
  World w;
  ScriptedAnswer down;
  down.status = 503;
  down.body = "<html>down</html>";
  down.content_type = "text/html";
  w.service_.enqueue("POST", kLettersPath, down);
  EXPECT_EQ(w.generate(), err("Cover Letter failed: api_unavailable. Recover pending results "
                              "before retrying uncertain work."));
  const std::string key = w.only_key();
  EXPECT_EQ(w.status(key), "pending");
  // The second generate is refused before sending anything, so the request count stays at 1.
  EXPECT_EQ(w.generate(),
            err("Recover the pending Cover Letter before requesting another version."));
  EXPECT_EQ(w.service_.request_count(), 1u);

  // Recovery checks neither consent nor profile.
  w.db().exec("UPDATE ai_transfer_consent SET consent=0");
  w.db().exec("UPDATE selected_job_scan_profile SET profile_id=NULL");
  const std::string path = std::string(kLettersPath) + "/" + key;
  // A 404 operation_not_found during recovery does not settle the operation.
  w.service_.enqueue("GET", path, error_record(404, "operation_not_found", false));
  EXPECT_EQ(w.recover(),
            err("Cover Letter recovery: operation_not_found. Accounting remains server-owned."));
  EXPECT_EQ(w.status(key), "pending");
  w.service_.enqueue("GET", path, letter_answer("Recovered"));
  // The recovered letter gets id 1, and the operation becomes complete.
  EXPECT_EQ(w.recover(), "ok [" + w.letter_json(1, "Recovered") + "]");
  EXPECT_EQ(w.status(key), "complete");
  const auto requests = w.service_.requests();
  // Three requests in order: the first POST, then the 404 GET, then the successful GET.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].path, path);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer " + std::string(kCredential));

  w.db().exec("UPDATE ai_transfer_consent SET consent=1");
  w.db().exec("UPDATE selected_job_scan_profile SET profile_id=" + std::to_string(w.profile_id));
  // Restores consent and selection, then lets a 402 with retryable false fail the operation
  // outright, so the job is not blocked.
  w.service_.enqueue("POST", kLettersPath, error_record(402, "insufficient_balance", false));
  EXPECT_EQ(w.generate(), err("Cover Letter failed: insufficient_balance. Recover pending results "
                              "before retrying uncertain work."));
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM cover_letter_operations WHERE status='failed'"), 1);
  w.service_.enqueue("POST", kLettersPath, letter_answer("Again"));
  // The next generate proceeds straight away and adds letter 2 ahead of the recovered letter 1.
  EXPECT_EQ(w.generate(),
            "ok [" + w.letter_json(2, "Again") + "," + w.letter_json(1, "Recovered") + "]");
  EXPECT_FALSE(w.shell.slot().busy());
}

// ---- recover_cover_letter ----

TEST(CmdLetterRecover, WithoutPendingOperationOnlyAnswersTheLetters) {
  // With nothing pending, recovery sends no request and answers the job's letters, here none.
  World w;
  EXPECT_EQ(w.recover(), "ok []");
  EXPECT_EQ(w.service_.request_count(), 0u);
  {
    auto permit = w.shell.slot().acquire();
    // The slot and the API URL are still checked when nothing is pending.
    EXPECT_EQ(w.recover(),
              err("QEP is already collecting jobs. Wait for the current run to finish."));
  }
  {
    ScopedEnv url("QEP_API_URL", "not a url");
    EXPECT_EQ(w.recover(), err("QEP_API_URL must be an absolute HTTPS or loopback HTTP URL."));
  }
  EXPECT_EQ(w.service_.request_count(), 0u);
  EXPECT_FALSE(w.shell.slot().busy());
}

// ---- cover_letter_policy ----

TEST(CmdLetterPolicy, AnswersAcceptedTermsOrOneFixedText) {
  // Valid policy terms come back reduced to model and creditCost. Every other answer becomes one
  // fixed error.
  World w;
  const std::string unavailable =
      err("Could not load Cover Letter model and credit cost. Try again.");
  ScriptedAnswer missing;
  missing.status = 404;
  // Padding of 131072 bytes makes the body too large, so it is refused even though its JSON is
  // otherwise valid.
  const std::string oversized =
      R"({"model":"m","creditCost":1,"pad":")" + std::string(131072, 'x') + R"("})";
  struct Case {
    ScriptedAnswer answer;
    std::string expected;
  };
  // null passes through as is. Extra keys are dropped and the rest are reordered. Spaces around
  // the model are kept, but a blank model is refused. Of the costs tried, 1 and 9 are accepted and
  // 0, 2 and 10 are refused.
  const std::vector<Case> cases = {
      {ScriptedAnswer::json(200, "null"), "ok null"},
      {ScriptedAnswer::json(200, R"({"creditCost":1,"plan":"x","model":"gpt"})"),
       R"(ok {"model":"gpt","creditCost":1})"},
      {ScriptedAnswer::json(200, R"({"model":" gpt ","creditCost":9})"),
       R"(ok {"model":" gpt ","creditCost":9})"},
      {ScriptedAnswer::json(200, R"({"model":"gpt","creditCost":0})"), unavailable},
      {ScriptedAnswer::json(200, R"({"model":"gpt","creditCost":2})"), unavailable},
      {ScriptedAnswer::json(200, R"({"model":"gpt","creditCost":10})"), unavailable},
      {ScriptedAnswer::json(200, R"({"model":" \t","creditCost":1})"), unavailable},
      {ScriptedAnswer::json(200, R"({"model":"gpt"})"), unavailable},
      {ScriptedAnswer::json(200, R"({"model":"gpt","creditCost":1)"), unavailable},
      {ScriptedAnswer::json(200, oversized), unavailable},
      {missing, unavailable},
      {error_record(401, "unauthorized", false), unavailable},
  };
  // The terms are read also while another operation holds the slot.
  auto permit = w.shell.slot().acquire();
  // Holding the slot shows that the policy command does not need it.
  ASSERT_TRUE(permit.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body.substr(0, 60));
    // Resetting makes each case see exactly its own single request.
    w.service_.reset();
    w.service_.enqueue("GET", kPolicyPath, c.answer);
    EXPECT_EQ(w.shell.call("cover_letter_policy", R"({"credential":"secret-token"})"), c.expected);
    const auto requests = w.service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kPolicyPath);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kCredential));
  }

  // The HTTPS requirement still applies to the policy command.
  ScopedEnv url("QEP_API_URL", "http://example.com/");
  EXPECT_EQ(w.shell.call("cover_letter_policy", R"({"credential":"c"})"),
            err("QEP_API_URL requires HTTPS; HTTP is limited to loopback development."));
}

}  // namespace
}  // namespace qep::desktop
