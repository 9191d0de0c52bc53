/*
 * Fills a data folder for the benchmarks: a selected profile with review language en, `jobs` jobs
 * with generated ad text, and saved reviews with their scan operations for the first `reviews` of
 * them, plus protection rows. fill_large_store checks the counts and turns any exception from the
 * database layer into an error result. fill_rows writes the jobs, reviews and protection rows
 * inside one transaction and returns the profile's evidence id. The generator is seeded with 42,
 * so the same word list gives the same ads on each run.
 */
#include "large_store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "content_identity.hpp"
#include "desktop_store.hpp"
#include "job_ad_text.hpp"
#include "job_scan_profiles.hpp"
#include "qep/base/uuid.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::bench {

namespace {

namespace fs = std::filesystem;

// An ad of about 4.5 KB. A few ads carry what a careless writer gets wrong: a tab, a NUL, bytes
// that are not UTF-8 and a character cut in half.
std::string description(const JobAdWriter& writer, std::mt19937& random, int n) {
  std::string out = writer.ad(random, 4500);
  // Only every thousandth ad (n = 1000, 2000, ...) is affected. The explicit length keeps the
  // embedded NUL and drops only the literal's terminator.
  if (n % 1000 == 0) {
    constexpr char kCareless[] = "tab\tnul\0 bad\xff\xc0 cut\xf0\x9f";
    out.append(kCareless, sizeof kCareless - 1);
  }
  return out;
}

contract::Evidence evidence_item(int n) {
  return contract::Evidence{"Experience with \"Go\" services, item " + std::to_string(n),
                            "You'll build reliable systems",
                            "Built payment APIs in Go \xe2\x80\x94 5 years", "cv"};
}

// A schema version 2 result of about 3 KB.
std::string result_text(int n) {
  contract::ScanResult result;
  result.prompt_version = "scan-v2";
  result.configured_model = "model-a";
  // Every 17th result names a model other than the configured one.
  result.model = n % 17 == 0 ? "model-b" : "model-a";
  auto& review = result.review;
  review.schema_version = 2;
  // Scores span 0 to 100 and vary between jobs: n = 3 gives 111 % 101 = 10.
  review.score = static_cast<std::uint8_t>(n * 37 % 101);
  for (int i = 0; i < 4; ++i) review.evidence.push_back(evidence_item(i));
  review.constraint_conflicts.push_back(evidence_item(9));
  review.summary = std::string(
      "A strong platform background; the role's \"on-call\" rota and caf\xc3\xa9 hours fit.\n");
  while (review.summary.size() < 600) review.summary += "Detail of the comparison. ";
  for (auto* list : {&review.key_requirements, &review.matches, &review.gaps, &review.unknowns}) {
    for (int i = 0; i < 5; ++i) {
      list->push_back("Requirement " + std::to_string(i) + ": reliable systems in Go and C++");
    }
  }
  result.match_level = std::string(contract::match_level_of(review.score));
  return *result.to_json_text();
}

[[nodiscard]] Result<std::int64_t> fill_rows(const fs::path& folder, int jobs, int reviews) {
  auto profiles = job_scan_profiles::JobScanProfiles::open_in(folder);
  if (!profiles) return std::unexpected("profiles: " + profiles.error());
  const auto profile = profiles->save(
      std::nullopt, {"Main", "Built payment APIs in Go.", "", contract::ReviewLanguage::en});
  if (!profile) return std::unexpected("profile: " + profile.error());
  if (!profiles->select(profile->id)) return std::unexpected("profile: not selected");

  auto writer = JobAdWriter::from_word_list();
  if (!writer) return std::unexpected("job ads: " + writer.error());
  auto store = desktop_store::DesktopStore::open_in(folder);
  if (!store) return std::unexpected("store: " + store.error());
  auto& db = store->connection();
  std::mt19937 random(42);
  // The first `reviews` descriptions are kept so each scan operation can carry the hash of its
  // job's text; descriptions[n − 1] belongs to job n.
  std::vector<std::string> descriptions;
  // All the inserts share one transaction, committed once at the end.
  db.exec("BEGIN");
  for (int n = 1; n <= jobs; ++n) {
    desktop_store::CompleteJob job;
    job.source = "seek";
    job.external_id = std::to_string(80000000 + n);
    job.canonical_url = "https://www.seek.com.au/job/" + *job.external_id;
    job.title = "Platform Engineer " + std::to_string(n);
    job.company = "Acme \"Cloud\" Pty Ltd";
    job.location = "Sydney NSW";
    // Employment type is set on two jobs in three and salary on every other job, so both values
    // and nulls appear.
    job.employment_type = n % 3 ? std::optional<std::string>("Full time") : std::nullopt;
    job.salary = n % 2 ? std::optional<std::string>("$150k \xe2\x80\x93 $170k") : std::nullopt;
    job.posted_date = "2026-05-01";
    job.short_description = "Build reliable systems with a friendly team.";
    job.description = description(*writer, random, n);
    if (n <= reviews) descriptions.push_back(job.description);
    auto inserted = store->insert_complete_job_classified(job);
    if (!inserted) return std::unexpected("job: " + inserted.error());
  }
  for (int n = 1; n <= reviews; ++n) {
    const std::string key = base::new_uuid_v4();
    SQLite::Statement operation(db,
                                "INSERT INTO scan_operations VALUES(?1,?2,?3,'','complete',"
                                "unixepoch(),?4,?5)");
    operation.bind(1, key);
    operation.bind(2, n);
    operation.bind(3, profile->evidence_id);
    // Every 50th operation leaves its last two columns NULL; otherwise every 10th gets a stale
    // hash and every 7th the language zh-TW. For example, n = 70 gets both, and n = 100 gets the
    // NULLs.
    if (n % 50 == 0) {
      operation.bind(4);
      operation.bind(5);
    } else {
      operation.bind(4, n % 10 == 0 ? std::string("v1:stale")
                                    : content_identity::jd_hash(descriptions[n - 1]));
      operation.bind(5, n % 7 == 0 ? "zh-TW" : "en");
    }
    operation.exec();
    SQLite::Statement review(db, "INSERT INTO job_reviews VALUES(?1,?2,?3,?4,?5)");
    review.bind(1, n);
    review.bind(2, n);
    review.bind(3, profile->evidence_id);
    review.bind(4, key);
    review.bind(5, result_text(n));
    review.exec();
  }
  // Two protection rows, for the jobs that a small store has.
  db.exec(
      "INSERT INTO job_protection(job_id,protected) SELECT id, id = 3 FROM collected_jobs "
      "WHERE id IN (3, 4)");
  db.exec("COMMIT");
  return profile->evidence_id;
}

}  // namespace

Result<std::int64_t> fill_large_store(const fs::path& folder, int jobs, int reviews) {
  // The same count rules as the command line, for any caller.
  if (jobs < 0 || reviews < 0 || reviews > jobs) return std::unexpected("bad counts");
  try {
    return fill_rows(folder, jobs, reviews);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("database: ") + error.what());
  }
}

}  // namespace qep::bench
