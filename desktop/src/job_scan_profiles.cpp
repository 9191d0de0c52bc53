/*
 * Stores candidate profiles in SQLite: each profile points to a candidate_evidence row holding its
 * CV and supplemental text, shared by content hash, and one singleton selection row names the
 * active profile. ProfileInput and ExpectedContext are read from JSON either as positional arrays
 * or as objects with named fields. Every read maps rows through profile_row, which recomputes the
 * content hash from the stored texts. save and archive write inside immediate transactions, and
 * all database failures are reported through profile_error. capture_selected snapshots the
 * selected unarchived profile for a scan, and capture_expected also requires that snapshot to
 * match the evidence id and language the caller expected.
 */
#include "job_scan_profiles.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "content_identity.hpp"
#include "qep/base/text.hpp"

namespace qep::job_scan_profiles {

namespace {

namespace json = base::json;
using desktop_store::DbError;
using desktop_store::DesktopStore;
using desktop_store::guarded;
using desktop_store::integer_column;
using desktop_store::kBeginImmediate;
using desktop_store::text_column;
using desktop_store::Transaction;

// The profile query with its three endings.
constexpr const char* kListProfiles =
    "SELECT p.id, p.name, p.evidence_id, e.cv, e.supplemental, p.language, p.archived FROM "
    "job_scan_profiles p JOIN candidate_evidence e ON e.id = p.evidence_id ORDER BY p.archived, "
    "p.id";
// Unlike kSelectedProfile, this query also returns archived profiles, so get and save work on
// them.
constexpr const char* kGetProfile =
    "SELECT p.id, p.name, p.evidence_id, e.cv, e.supplemental, p.language, p.archived FROM "
    "job_scan_profiles p JOIN candidate_evidence e ON e.id = p.evidence_id WHERE p.id = ?1";
// Yields no row both when nothing is selected and when the selected profile is archived;
// capture_selected reports either case as kNoSelection.
constexpr const char* kSelectedProfile =
    "SELECT p.id, p.name, p.evidence_id, e.cv, e.supplemental, p.language, p.archived FROM "
    "job_scan_profiles p JOIN candidate_evidence e ON e.id = p.evidence_id JOIN "
    "selected_job_scan_profile s "
    "ON s.profile_id = p.id WHERE s.singleton = 1 AND p.archived = 0";

// list requires this singleton row to exist and raises an error when it is missing.
constexpr const char* kReadSelection =
    "SELECT profile_id FROM selected_job_scan_profile WHERE singleton = 1";
// Identical texts hash alike and share one evidence row; a conflict on content_hash rewrites the
// texts in place and keeps that row's id.
constexpr const char* kUpsertEvidence =
    "INSERT INTO candidate_evidence(cv, supplemental,content_hash) VALUES(?1, ?2,?3) ON "
    "CONFLICT(content_hash) DO UPDATE SET cv=excluded.cv,supplemental=excluded.supplemental";
constexpr const char* kEvidenceId = "SELECT id FROM candidate_evidence WHERE content_hash = ?1";
constexpr const char* kUpdateProfile =
    "UPDATE job_scan_profiles SET name = ?1, evidence_id = ?2, language = ?3 WHERE id = ?4";
constexpr const char* kInsertProfile =
    "INSERT INTO job_scan_profiles(name, evidence_id, language) VALUES(?1, ?2, ?3)";
// The EXISTS clause makes selecting an unknown or archived id change zero rows, which select
// reports as kChooseActive.
constexpr const char* kSelectProfile =
    "UPDATE selected_job_scan_profile SET profile_id = ?1 WHERE singleton = 1 AND EXISTS(SELECT 1 "
    "FROM job_scan_profiles WHERE id = ?1 AND archived = 0)";
constexpr const char* kSetArchived = "UPDATE job_scan_profiles SET archived = ?1 WHERE id = ?2";
// Clears the selection only when it points at this profile; any other selection is left alone.
constexpr const char* kClearSelection =
    "UPDATE selected_job_scan_profile SET profile_id = NULL WHERE profile_id = ?1";

[[noreturn]] void throw_db(const DbError& error) {
  // A zero code is mapped to SQLITE_ERROR so the exception never carries a success code; throwing
  // inside guarded leaves the open Transaction uncommitted, so it rolls back.
  throw SQLite::Exception(error.detail, error.code == 0 ? SQLITE_ERROR : error.code);
}

// For example, (3, "ProfileInput", 4) gives "invalid length 3, expected struct ProfileInput with 4
// elements".
std::string invalid_length(std::size_t length, std::string_view record, std::size_t expected) {
  return "invalid length " + std::to_string(length) + ", expected struct " + std::string(record) +
         " with " + std::to_string(expected) + " elements";
}

[[nodiscard]] Result<std::string> element_text(const json::Json& value) {
  return json::text(value);
}

}  // namespace

// ---- records ----

Result<ProfileInput> ProfileInput::from_json(const json::Json& value) {
  const json::Json *name, *cv, *supplemental, *language;
  if (value.is_array()) {
    // The array form is positional: name, cv, supplemental, language.
    if (value.size() != 4) return std::unexpected(invalid_length(value.size(), "ProfileInput", 4));
    name = &value[0];
    cv = &value[1];
    supplemental = &value[2];
    language = &value[3];
  } else {
    auto fields =
        json::Fields::of(value, "ProfileInput", {"name", "cv", "supplemental", "language"});
    if (!fields) return std::unexpected(fields.error());
    // Every named field is required; the first one that is missing returns its error.
    for (auto [key, slot] :
         {std::pair{"name", &name}, std::pair{"cv", &cv}, std::pair{"supplemental", &supplemental},
          std::pair{"language", &language}}) {
      auto found = fields->require(key);
      if (!found) return std::unexpected(found.error());
      *slot = *found;
    }
  }
  ProfileInput input;
  // All three must be JSON text, so a number or null in any of them fails the whole input.
  for (auto [source, target] : {std::pair{name, &input.name}, std::pair{cv, &input.cv},
                                std::pair{supplemental, &input.supplemental}}) {
    auto text = element_text(*source);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  auto read = contract::review_language_from_json(*language);
  if (!read) return std::unexpected(read.error());
  input.language = *read;
  return input;
}

Result<ExpectedContext> ExpectedContext::from_json(const json::Json& value) {
  const json::Json *evidence_id, *language;
  if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected(invalid_length(value.size(), "ExpectedContext", 2));
    }
    evidence_id = &value[0];
    language = &value[1];
  } else {
    auto fields = json::Fields::of(value, "ExpectedContext", {"evidenceId", "language"});
    if (!fields) return std::unexpected(fields.error());
    auto id = fields->require("evidenceId");
    if (!id) return std::unexpected(id.error());
    auto lang = fields->require("language");
    if (!lang) return std::unexpected(lang.error());
    evidence_id = *id;
    language = *lang;
  }
  // The evidence id must be an integer that fits in 64 bits.
  auto id = json::integer<std::int64_t>(*evidence_id);
  if (!id) return std::unexpected(id.error());
  auto read = contract::review_language_from_json(*language);
  if (!read) return std::unexpected(read.error());
  return ExpectedContext{*id, *read};
}

// contentHash is the hash profile_row computed at read time, not a stored column.
json::OrderedJson to_json(const JobScanProfile& profile) {
  json::OrderedJson out = json::OrderedJson::object();
  out["contentHash"] = profile.content_hash;
  out["id"] = profile.id;
  out["name"] = profile.name;
  out["evidenceId"] = profile.evidence_id;
  out["cv"] = profile.cv;
  out["supplemental"] = profile.supplemental;
  out["language"] = std::string(contract::to_string(profile.language));
  out["archived"] = profile.archived;
  return out;
}

json::OrderedJson to_json(const ProfilesState& state) {
  json::OrderedJson profiles = json::OrderedJson::array();
  for (const auto& profile : state.profiles) profiles.push_back(to_json(profile));
  json::OrderedJson out = json::OrderedJson::object();
  out["profiles"] = std::move(profiles);
  // Serialised as null when no profile is selected.
  out["selectedId"] = state.selected_id ? json::OrderedJson(*state.selected_id) : nullptr;
  return out;
}

// An unknown language stored in the database throws, so guarded turns the whole read into a
// profile_error instead of returning a partial profile.
ReviewLanguage read_language(std::string_view text) {
  if (auto language = contract::review_language_from_string(text)) return *language;
  throw SQLite::Exception("unknown review language", SQLITE_MISMATCH);
}

// Column indexes follow the shared SELECT list: 0 id, 1 name, 2 evidence_id, 3 cv, 4 supplemental,
// 5 language, 6 archived.
JobScanProfile profile_row(const SQLite::Statement& row) {
  std::string cv = text_column(row, 3);
  std::string supplemental = text_column(row, 4);
  JobScanProfile profile;
  // The hash must be taken here, before cv and supplemental are moved into the profile below.
  profile.content_hash = content_identity::candidate_hash(cv, supplemental);
  profile.id = integer_column(row, 0);
  profile.name = text_column(row, 1);
  profile.evidence_id = integer_column(row, 2);
  profile.cv = std::move(cv);
  profile.supplemental = std::move(supplemental);
  profile.language = read_language(text_column(row, 5));
  profile.archived = integer_column(row, 6) != 0;
  return profile;
}

std::string profile_error(const DbError& error) {
  return desktop_store::reported(kProfileError, error);
}

// ---- the store ----

Result<JobScanProfiles> JobScanProfiles::open_in(const std::filesystem::path& folder) {
  // The store's connection is released into this object, which then owns it.
  auto store = DesktopStore::open_in(folder);
  if (!store) return std::unexpected(store.error());
  return JobScanProfiles(std::move(*store).release());
}

Result<ProfilesState> JobScanProfiles::list() {
  // Thanks to ORDER BY p.archived, p.id, active profiles come first and archived ones last, each
  // group in id order.
  auto state = guarded([&] {
    ProfilesState out;
    {
      SQLite::Statement query(db_, kListProfiles);
      while (query.executeStep()) out.profiles.push_back(profile_row(query));
    }
    SQLite::Statement selection(db_, kReadSelection);
    if (!selection.executeStep()) throw SQLite::Exception("no selection row", SQLITE_ERROR);
    // A NULL profile_id leaves selected_id empty rather than failing.
    if (!selection.getColumn(0).isNull()) out.selected_id = integer_column(selection, 0);
    return out;
  });
  if (!state) return std::unexpected(profile_error(state.error()));
  return std::move(*state);
}

Result<JobScanProfile> JobScanProfiles::get(std::int64_t id) {
  auto profile = guarded([&]() -> std::optional<JobScanProfile> {
    SQLite::Statement query(db_, kGetProfile);
    query.bind(1, id);
    // An unknown id gives nullopt, reported as kMissingProfile so it stays apart from database
    // errors.
    if (!query.executeStep()) return std::nullopt;
    return profile_row(query);
  });
  if (!profile) return std::unexpected(profile_error(profile.error()));
  if (!*profile) return std::unexpected(std::string(kMissingProfile));
  return std::move(**profile);
}

Result<JobScanProfile> JobScanProfiles::save(std::optional<std::int64_t> id,
                                             const ProfileInput& input) {
  // The name is trimmed before it is counted and stored, and counted in code points: "  Ann  " is
  // stored as "Ann" with length 3 and must be between 1 and kMaxNameCharacters.
  const std::string_view name = base::trim(input.name);
  const std::size_t name_length = base::count_code_points(name);
  if (name_length < 1 || name_length > kMaxNameCharacters) {
    return std::unexpected(std::string(kNameError));
  }
  // The CV must have non-blank content, and both texts are limited in UTF-8 bytes; the
  // supplemental text may be empty.
  if (base::is_blank(input.cv) || base::utf8_byte_length(input.cv) > kMaxCvBytes) {
    return std::unexpected(std::string(kCvError));
  }
  if (base::utf8_byte_length(input.supplemental) > kMaxSupplementalBytes) {
    return std::unexpected(std::string(kSupplementalError));
  }
  // Updating an unknown id fails here with get's error before anything is written.
  if (id) {
    if (auto existing = get(*id); !existing) return std::unexpected(existing.error());
  }

  const std::string language(contract::to_string(input.language));
  auto stored = guarded([&] {
    // BEGIN IMMEDIATE takes the write lock up front, so the evidence upsert, the id lookup, the
    // profile write and the pruning commit together or not at all.
    Transaction tx(db_, kBeginImmediate);
    const std::string hash = content_identity::candidate_hash(input.cv, input.supplemental);
    {
      SQLite::Statement upsert(db_, kUpsertEvidence);
      upsert.bind(1, input.cv);
      upsert.bind(2, input.supplemental);
      upsert.bind(3, hash);
      upsert.exec();
    }
    std::int64_t evidence_id = 0;
    {
      // The id is read back by hash, which works whether the upsert inserted a row or updated an
      // existing one.
      SQLite::Statement query(db_, kEvidenceId);
      query.bind(1, hash);
      if (!query.executeStep()) throw SQLite::Exception("evidence row missing", SQLITE_ERROR);
      evidence_id = integer_column(query, 0);
    }
    std::int64_t profile_id = 0;
    if (id) {
      // The changed-row count is not checked here; the id's existence was checked by get above.
      SQLite::Statement update(db_, kUpdateProfile);
      update.bind(1, std::string(name));
      update.bind(2, evidence_id);
      update.bind(3, language);
      update.bind(4, *id);
      update.exec();
      profile_id = *id;
    } else {
      SQLite::Statement insert(db_, kInsertProfile);
      insert.bind(1, std::string(name));
      insert.bind(2, evidence_id);
      insert.bind(3, language);
      insert.exec();
      profile_id = db_.getLastInsertRowid();
    }
    // Runs after the profile points at its evidence row; a pruning failure throws and rolls back
    // the whole save.
    if (auto pruned = content_identity::prune_snapshots(db_); !pruned) throw_db(pruned.error());
    tx.commit();
    return profile_id;
  });
  if (!stored) return std::unexpected(profile_error(stored.error()));
  // Reading back through get returns the stored, trimmed name and a freshly computed hash.
  return get(*stored);
}

Result<void> JobScanProfiles::select(std::int64_t id) {
  auto changed = guarded([&] {
    SQLite::Statement update(db_, kSelectProfile);
    update.bind(1, id);
    // exec returns the number of changed rows.
    return update.exec();
  });
  if (!changed) return std::unexpected(profile_error(changed.error()));
  // Zero rows covers an unknown id, an archived profile, or a missing singleton row.
  if (*changed != 1) return std::unexpected(std::string(kChooseActive));
  return {};
}

Result<void> JobScanProfiles::archive(std::int64_t id, bool archived) {
  auto found = guarded([&] {
    Transaction tx(db_, kBeginImmediate);
    {
      SQLite::Statement update(db_, kSetArchived);
      update.bind(1, archived ? 1 : 0);
      update.bind(2, id);
      if (update.exec() == 0) return false;  // rolled back by `tx`
    }
    // Only archiving clears the selection; unarchiving leaves whatever is selected unchanged.
    if (archived) {
      SQLite::Statement clear(db_, kClearSelection);
      clear.bind(1, id);
      clear.exec();
    }
    tx.commit();
    return true;
  });
  if (!found) return std::unexpected(profile_error(found.error()));
  if (!*found) return std::unexpected(std::string(kMissingProfile));
  return {};
}

// The snapshot carries copies of the CV, supplemental text, evidence id and language; the
// profile's id and name are not part of it.
Result<CandidateSnapshot> JobScanProfiles::capture_selected() {
  auto selected = guarded([&]() -> std::optional<JobScanProfile> {
    SQLite::Statement query(db_, kSelectedProfile);
    if (!query.executeStep()) return std::nullopt;
    return profile_row(query);
  });
  if (!selected) return std::unexpected(profile_error(selected.error()));
  if (!*selected) return std::unexpected(std::string(kNoSelection));
  auto& profile = **selected;
  return CandidateSnapshot{std::move(profile.cv), std::move(profile.supplemental),
                           profile.evidence_id, profile.language};
}

Result<CandidateSnapshot> JobScanProfiles::capture_expected(const ExpectedContext& expected) {
  auto snapshot = capture_selected();
  if (!snapshot) return snapshot;
  // Saving the profile with different texts links it to another evidence row, so its evidence id
  // no longer matches; changing its language fails the same way with kSelectionChanged.
  if (snapshot->evidence_id != expected.evidence_id || snapshot->language != expected.language) {
    return std::unexpected(std::string(kSelectionChanged));
  }
  return snapshot;
}

}  // namespace qep::job_scan_profiles
