#pragma once
// CV profiles and the one selected profile. A profile's texts live in a `candidate_evidence` row
// found by their candidate hash, so an evidence id names one exact version of a CV and its
// supplemental text.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_store.hpp"
#include "qep/base/json.hpp"
#include "qep/base/result.hpp"
#include "qep/contract/scan_api.hpp"

namespace qep::job_scan_profiles {

using contract::ReviewLanguage;

inline constexpr std::string_view kProfileError =
    "QEP could not update or read local Profiles. Restart and try again.";
inline constexpr std::string_view kNameError = "Enter a Profile name of 1 to 128 characters.";
inline constexpr std::string_view kCvError = "Paste a CV of at most 256 KiB.";
inline constexpr std::string_view kSupplementalError = "Supplemental text must be at most 64 KiB.";
inline constexpr std::string_view kMissingProfile = "Profile no longer exists.";
inline constexpr std::string_view kChooseActive = "Choose an active Profile.";
inline constexpr std::string_view kNoSelection = "Select a Profile before starting a Job Scan.";
inline constexpr std::string_view kSelectionChanged =
    "The selected Profile changed. Review it and start again.";

inline constexpr std::size_t kMaxNameCharacters = 128;
inline constexpr std::size_t kMaxCvBytes = 262144;
inline constexpr std::size_t kMaxSupplementalBytes = 65536;

// One profile as the web interface sees it.
struct JobScanProfile {
  std::string content_hash;
  std::int64_t id = 0;
  std::string name;
  std::int64_t evidence_id = 0;
  std::string cv;
  std::string supplemental;
  ReviewLanguage language = ReviewLanguage::en;
  bool archived = false;

  friend bool operator==(const JobScanProfile&, const JobScanProfile&) = default;
};

struct ProfilesState {
  std::vector<JobScanProfile> profiles;  // active first, each group by ascending id
  std::optional<std::int64_t> selected_id;
};

// What the web interface sends to save a profile.
struct ProfileInput {
  std::string name;
  std::string cv;
  std::string supplemental;
  ReviewLanguage language = ReviewLanguage::en;

  // An object with exactly the four keys, or an array of the four values in order. Only the
  // JSON form is checked here; `save` checks the values.
  [[nodiscard]] static Result<ProfileInput> from_json(const base::json::Json& value);
};

// The profile that the web interface believes selected.
struct ExpectedContext {
  std::int64_t evidence_id = 0;
  ReviewLanguage language = ReviewLanguage::en;

  [[nodiscard]] static Result<ExpectedContext> from_json(const base::json::Json& value);
};

// The selected profile's material at the moment work starts.
struct CandidateSnapshot {
  std::string cv;
  std::string supplemental;
  std::int64_t evidence_id = 0;
  ReviewLanguage language = ReviewLanguage::en;

  friend bool operator==(const CandidateSnapshot&, const CandidateSnapshot&) = default;
};

base::json::OrderedJson to_json(const JobScanProfile& profile);
base::json::OrderedJson to_json(const ProfilesState& state);

// "en" or "zh-TW"; any other stored text throws a database error.
ReviewLanguage read_language(std::string_view text);

// Builds a profile from the seven columns of the profile query (id, name, evidence id, cv,
// supplemental, language, archived) and the candidate hash of its texts. Throws a database
// error on a column of the wrong kind.
JobScanProfile profile_row(const SQLite::Statement& row);

// The text of every database failure of the profile store; the failure goes to standard error.
std::string profile_error(const desktop_store::DbError& error);

class JobScanProfiles {
 public:
  // Opens the database like DesktopStore::open_in, with its texts.
  [[nodiscard]] static Result<JobScanProfiles> open_in(const std::filesystem::path& folder);
  explicit JobScanProfiles(SQLite::Database db) : db_(std::move(db)) {}

  JobScanProfiles(JobScanProfiles&&) = default;
  JobScanProfiles& operator=(JobScanProfiles&&) = default;

  SQLite::Database& connection() { return db_; }
  SQLite::Database release() && { return std::move(db_); }

  [[nodiscard]] Result<ProfilesState> list();
  [[nodiscard]] Result<JobScanProfile> get(std::int64_t id);
  // Creates a profile (no id) or replaces the name, texts and language of profile `id`.
  [[nodiscard]] Result<JobScanProfile> save(std::optional<std::int64_t> id,
                                            const ProfileInput& input);
  [[nodiscard]] Result<void> select(std::int64_t id);
  [[nodiscard]] Result<void> archive(std::int64_t id, bool archived);
  [[nodiscard]] Result<CandidateSnapshot> capture_selected();
  [[nodiscard]] Result<CandidateSnapshot> capture_expected(const ExpectedContext& expected);

 private:
  SQLite::Database db_;
};

}  // namespace qep::job_scan_profiles
