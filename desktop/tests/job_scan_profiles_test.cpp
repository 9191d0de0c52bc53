/*
 * Tests for the JobScanProfiles store. Each test gets a fresh store opened in its own temporary
 * folder. The tests drive it through save, select, archive, list, get and the two capture calls,
 * and they read the SQLite tables directly through the store's connection when the public calls do
 * not show a state, such as a pruned evidence row. The last test checks how ProfileInput and
 * ExpectedContext are read from JSON objects and arrays, without opening a store.
 */
#include "job_scan_profiles.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content_identity.hpp"
#include "test_support.hpp"

namespace qep::job_scan_profiles {
namespace {

namespace fs = std::filesystem;
using base::json::Json;

// Fixture that keeps the store in an optional, because a JobScanProfiles can only come from the
// result of open_in.
class StoreProfiles : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp stops the test before its body runs, so the store() and db()
  // accessors never reach an empty optional.
  void SetUp() override {
    auto opened = JobScanProfiles::open_in(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_.emplace(std::move(*opened));
  }

  JobScanProfiles& store() { return *store_; }
  SQLite::Database& db() { return store_->connection(); }

  // Uses EXPECT rather than ASSERT so that it can still return a value. On failure it returns a
  // default JobScanProfile, so later comparisons fail instead of crashing. With the defaults it
  // creates a new English profile with no supplemental text.
  JobScanProfile save(const std::string& name, const std::string& cv,
                      const std::string& supplemental = "",
                      ReviewLanguage language = ReviewLanguage::en,
                      std::optional<std::int64_t> id = std::nullopt) {
    auto saved = store().save(id, ProfileInput{name, cv, supplemental, language});
    EXPECT_TRUE(saved.has_value()) << saved.error();
    return saved.value_or(JobScanProfile{});
  }

  // Reads the stored CV of an evidence row directly. An empty result marks a row that was pruned
  // down to its hash.
  std::string evidence_cv(std::int64_t id) {
    SQLite::Statement query(db(), "SELECT cv FROM candidate_evidence WHERE id = ?1");
    query.bind(1, id);
    EXPECT_TRUE(query.executeStep());
    return query.getColumn(0).getString();
  }

  // Members are destroyed in reverse order, so store_ closes its database before temp_ is torn
  // down.
  testing::TempDir temp_{"qep-profiles"};
  std::optional<JobScanProfiles> store_;
};

// Builds inputs of an exact size. With "語", which is three bytes in UTF-8, 128 repeats give 384
// bytes.
std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The refused cases prove the order of the checks. An empty name with an oversized supplemental
// reports the name, and an empty CV with an oversized supplemental reports the CV. A name of only
// whitespace, including U+3000, counts as empty. A CV of only whitespace gets the same sentence as
// an oversized CV.
TEST_F(StoreProfiles, SaveChecksInputInOrder) {
  struct Case {
    std::string name, cv, supplemental, expected;
  };
  const std::string ok_cv = "Ten years of nursing.";
  const std::vector<Case> refused = {
      {repeat("a", 129), ok_cv, "", "Enter a Profile name of 1 to 128 characters."},
      {" \t\u3000 ", ok_cv, "", "Enter a Profile name of 1 to 128 characters."},
      {"", "", repeat("s", 70000), "Enter a Profile name of 1 to 128 characters."},
      {"Nurse", repeat("a", 262145), "", "Paste a CV of at most 256 KiB."},
      {"Nurse", " \n\r\n\t", "", "Paste a CV of at most 256 KiB."},
      {"Nurse", "", repeat("s", 70000), "Paste a CV of at most 256 KiB."},
      {"Nurse", ok_cv, repeat("s", 65537), "Supplemental text must be at most 64 KiB."},
  };
  for (const auto& c : refused) {
    auto saved = store().save(std::nullopt, ProfileInput{c.name, c.cv, c.supplemental});
    ASSERT_FALSE(saved.has_value());
    // Prints the name and CV sizes so a failing case can be identified.
    EXPECT_EQ(saved.error(), c.expected) << c.name.size() << "/" << c.cv.size();
  }
  // No refused input leaves a profile behind.
  EXPECT_TRUE(store().list()->profiles.empty());

  // The limits themselves are accepted: 128 three-byte characters, 256 KiB CV, 64 KiB extra.
  const auto wide = save(repeat("語", 128), repeat("c", 262144), repeat("s", 65536));
  // The 384-byte name is accepted, so the name limit counts characters rather than bytes.
  EXPECT_EQ(wide.name, repeat("語", 128));
  // The name is trimmed before it is stored, while the supplemental text is not.
  const auto padded = save("  Nurse  ", ok_cv, "");
  EXPECT_EQ(padded.name, "Nurse");
  EXPECT_EQ(padded.supplemental, "");
  // A supplemental of only spaces is neither refused nor trimmed.
  EXPECT_EQ(save("Blank extra", ok_cv, "   ").supplemental, "   ");
}

TEST_F(StoreProfiles, SavedProfileReadsBackWithItsHash) {
  // The trailing space of the CV makes it visible whether the stored text, and the text that was
  // hashed, were trimmed.
  const auto saved = save("Nurse", "CV text ", "extra", ReviewLanguage::zh_tw);
  EXPECT_EQ(saved.cv, "CV text ");  // stored untrimmed
  // The hash is computed over the exact CV and supplemental text.
  EXPECT_EQ(saved.content_hash, content_identity::candidate_hash("CV text ", "extra"));
  EXPECT_EQ(saved.language, ReviewLanguage::zh_tw);
  EXPECT_FALSE(saved.archived);
  EXPECT_EQ(store().get(saved.id), saved);
  // Pins the JSON key order and spelling: the hash comes first, and the language is written as
  // "zh-TW".
  EXPECT_EQ(*base::json::write_compact(to_json(saved)),
            R"({"contentHash":")" + saved.content_hash + R"(","id":)" + std::to_string(saved.id) +
                R"(,"name":"Nurse","evidenceId":)" + std::to_string(saved.evidence_id) +
                R"(,"cv":"CV text ","supplemental":"extra","language":"zh-TW","archived":false})");
}

// Evidence rows are shared by identical CV and supplemental pairs. A row that no profile uses any
// more keeps only its hash, so saving the same texts again reuses its id.
TEST_F(StoreProfiles, EvidenceIsSharedByTextsAndSnapshotsArePruned) {
  const auto a = save("A", "Same CV", "Same extra");
  const auto b = save("B", "Same CV", "Same extra");
  // Two profiles with the same texts point at one evidence row.
  EXPECT_EQ(a.evidence_id, b.evidence_id);

  // Renaming keeps the evidence; changing the CV moves A, and the old row stays because B uses it.
  const auto renamed = save("A2", "Same CV", "Same extra", ReviewLanguage::en, a.id);
  EXPECT_EQ(renamed.evidence_id, a.evidence_id);
  const auto changed = save("A2", "Same CV!", "Same extra", ReviewLanguage::en, a.id);
  EXPECT_NE(changed.evidence_id, a.evidence_id);
  EXPECT_EQ(evidence_cv(a.evidence_id), "Same CV");

  // Once nobody uses it, it keeps only its hash; saving its texts again restores the same row.
  save("B", "Other CV", "", ReviewLanguage::en, b.id);
  // Once B moves away, no profile uses the row, and its CV is emptied.
  EXPECT_EQ(evidence_cv(a.evidence_id), "");
  const auto restored = save("C", "Same CV", "Same extra");
  // Saving the old texts again finds the row by hash instead of creating a new one.
  EXPECT_EQ(restored.evidence_id, a.evidence_id);
  EXPECT_EQ(evidence_cv(a.evidence_id), "Same CV");
}

// Saving over an id that does not exist creates no evidence row either.
TEST_F(StoreProfiles, SaveOverMissingIdChangesNothing) {
  auto saved = store().save(42, ProfileInput{"Nurse", "CV", ""});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Profile no longer exists.");
  EXPECT_EQ(db().execAndGet("SELECT count(*) FROM candidate_evidence").getInt(), 0);
  // Id 0 is never assigned, so get reports the missing-profile sentence.
  EXPECT_EQ(store().get(0).error(), kMissingProfile);
}

// Covers selection, archiving and the order that list returns.
TEST_F(StoreProfiles, SelectionArchiveAndList) {
  const auto a = save("A", "CV a");
  const auto b = save("B", "CV b");
  const auto c = save("C", "CV c");
  EXPECT_FALSE(store().list()->selected_id.has_value());

  ASSERT_TRUE(store().select(b.id).has_value());
  EXPECT_EQ(store().list()->selected_id, b.id);
  // A refused select leaves the previous selection in place.
  EXPECT_EQ(store().select(999).error(), "Choose an active Profile.");
  EXPECT_EQ(store().list()->selected_id, b.id);

  // Archiving the selected profile empties the selection; an archived one cannot be selected.
  ASSERT_TRUE(store().archive(b.id, true).has_value());
  EXPECT_FALSE(store().list()->selected_id.has_value());
  EXPECT_EQ(store().select(b.id).error(), kChooseActive);
  ASSERT_TRUE(store().archive(a.id, true).has_value());

  auto state = store().list();
  ASSERT_TRUE(state.has_value());
  std::vector<std::int64_t> order;
  for (const auto& p : state->profiles) order.push_back(p.id);
  // The active profile C comes first, followed by the archived A and then B.
  EXPECT_EQ(order, (std::vector<std::int64_t>{c.id, a.id, b.id}));
  // An empty state writes selectedId as null rather than leaving the key out.
  EXPECT_EQ(*base::json::write_compact(to_json(ProfilesState{{}, std::nullopt})),
            R"({"profiles":[],"selectedId":null})");

  // Restoring does not select; saving keeps the archived mark.
  ASSERT_TRUE(store().archive(b.id, false).has_value());
  EXPECT_FALSE(store().list()->selected_id.has_value());
  // Saving over an archived profile leaves it archived.
  EXPECT_TRUE(save("A again", "CV a", "", ReviewLanguage::en, a.id).archived);
  EXPECT_EQ(store().archive(999, true).error(), "Profile no longer exists.");
}

TEST_F(StoreProfiles, Captures) {
  EXPECT_EQ(store().capture_selected().error(), "Select a Profile before starting a Job Scan.");
  // With nothing selected, capture_expected fails with the same sentence as capture_selected.
  EXPECT_EQ(store().capture_expected({1, ReviewLanguage::en}).error(), kNoSelection);

  const auto p = save("Nurse", "CV", "extra", ReviewLanguage::zh_tw);
  ASSERT_TRUE(store().select(p.id).has_value());
  const CandidateSnapshot expected{"CV", "extra", p.evidence_id, ReviewLanguage::zh_tw};
  EXPECT_EQ(store().capture_selected(), expected);
  // A capture with expectations succeeds only when both the evidence id and the language match the
  // current selection.
  EXPECT_EQ(store().capture_expected({p.evidence_id, ReviewLanguage::zh_tw}), expected);
  // The same evidence id with another language is refused as a changed selection.
  EXPECT_EQ(store().capture_expected({p.evidence_id, ReviewLanguage::en}).error(),
            "The selected Profile changed. Review it and start again.");

  // New texts after the page loaded give a new evidence id.
  save("Nurse", "CV v2", "extra", ReviewLanguage::zh_tw, p.id);
  EXPECT_EQ(store().capture_expected({p.evidence_id, ReviewLanguage::zh_tw}).error(),
            kSelectionChanged);

  // An archived selection is no selection (only reachable through an older database).
  db().exec("UPDATE job_scan_profiles SET archived = 1");
  EXPECT_EQ(store().capture_selected().error(), kNoSelection);
}

// Read failures are forced by a value that breaks the language CHECK, and write failures by
// query_only. Every store call then returns one fixed sentence.
TEST_F(StoreProfiles, DatabaseFailuresGiveTheStoreSentence) {
  const auto p = save("Nurse", "CV");
  ASSERT_TRUE(store().select(p.id).has_value());
  // With CHECK constraints ignored, the invalid language 'fr' can be stored, and reading the row
  // back then fails.
  db().exec("PRAGMA ignore_check_constraints = ON; UPDATE job_scan_profiles SET language = 'fr'");
  const std::string text = "QEP could not update or read local Profiles. Restart and try again.";
  EXPECT_EQ(store().list().error(), text);
  EXPECT_EQ(store().get(p.id).error(), text);
  EXPECT_EQ(store().capture_selected().error(), text);

  // Restores a valid language so reads work again, then blocks writes.
  db().exec("UPDATE job_scan_profiles SET language = 'en'; PRAGMA query_only = ON");
  EXPECT_EQ(store().save(std::nullopt, ProfileInput{"New", "New CV", ""}).error(), text);
  EXPECT_EQ(store().archive(p.id, true).error(), text);
  EXPECT_EQ(store().select(p.id).error(), text);
  db().exec("PRAGMA query_only = OFF");
  // The refused writes changed nothing: there is still one profile, and the selection is kept.
  EXPECT_EQ(store().list()->profiles.size(), 1u);
  EXPECT_EQ(store().list()->selected_id, p.id);
}

// ProfileInput can be read from a keyed object or from a four-element array in the order name, CV,
// supplemental, language. Errors name the missing field, unknown field, bad variant or wrong
// length.
TEST(StoreProfileRecords, ReadFromJson) {
  auto object = ProfileInput::from_json(
      *base::json::parse_strict(R"({"name":"N","cv":"C","supplemental":"","language":"zh-TW"})"));
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->name, "N");
  EXPECT_EQ(object->language, ReviewLanguage::zh_tw);
  // In the array form, the third element is the supplemental text.
  auto array = ProfileInput::from_json(*base::json::parse_strict(R"(["N","C","S","en"])"));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->supplemental, "S");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"name":"N","cv":"C","supplemental":""})", "missing field `language`"},
      {R"({"name":"N","cv":"C","supplemental":"","language":"en","x":1})", "unknown field `x`"},
      {R"({"name":"N","cv":"C","supplemental":"","language":"de"})",
       "unknown variant `de`, expected `en` or `zh-TW`"},
      {R"(["N","C","en"])", "invalid length 3, expected struct ProfileInput with 4 elements"},
      {R"("text")", "expected struct ProfileInput"},
  };
  for (const auto& [text, fragment] : refused) {
    auto read = ProfileInput::from_json(*base::json::parse_strict(text));
    ASSERT_FALSE(read.has_value()) << text;
    // Only a fragment is required, because the full error may carry more context.
    EXPECT_NE(read.error().find(fragment), std::string::npos) << read.error();
  }

  // ExpectedContext is also accepted as an array, in the order evidence id, language.
  auto context = ExpectedContext::from_json(*base::json::parse_strict(R"([7,"en"])"));
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->evidence_id, 7);
  // A fractional evidenceId is refused.
  EXPECT_FALSE(ExpectedContext::from_json(
      *base::json::parse_strict(R"({"evidenceId":1.5,"language":"en"})")));
  auto missing = ExpectedContext::from_json(*base::json::parse_strict(R"({"language":"en"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `evidenceId`"), std::string::npos);
}

}  // namespace
}  // namespace qep::job_scan_profiles
