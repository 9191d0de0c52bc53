/*
 * Builds the baseline answers for the saved-jobs and saved-reviews lists straight from SQLite,
 * writing JSON into a Buffer. Buffer::put_string writes text as a quoted JSON string and replaces
 * ill-formed UTF-8, and put_column uses it for a column or writes null. bare_saved_jobs streams
 * collected_jobs rows newest first. bare_saved_reviews reads reviews once, drops repeats and sorts
 * them by score, then looks up each review's job to work out its validity notes before writing one
 * object per review. A failed open, prepare, BEGIN or job lookup ends the process with status 1.
 */
#include "bare_answers.hpp"

#include <openssl/sha.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qep::bench {

namespace fs = std::filesystem;

void Buffer::put_string(const unsigned char* s, std::size_t n) {
  reserve_more(6 * n + 2);
  char* out = data + size;
  *out++ = '"';
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    // A run of plain printable ASCII is copied with one memcpy instead of byte by byte.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      std::size_t j = i + 1;
      while (j < n && s[j] >= 0x20 && s[j] < 0x80 && s[j] != '"' && s[j] != '\\') ++j;
      std::memcpy(out, s + i, j - i);
      out += j - i;
      i = j;
    } else if (c < 0x80) {
      *out++ = '\\';
      switch (c) {
        case '"':
          *out++ = '"';
          break;
        case '\\':
          *out++ = '\\';
          break;
        case '\b':
          *out++ = 'b';
          break;
        case '\f':
          *out++ = 'f';
          break;
        case '\n':
          *out++ = 'n';
          break;
        case '\r':
          *out++ = 'r';
          break;
        case '\t':
          *out++ = 't';
          break;
        default:
          out += std::snprintf(out, 6, "u%04x", c);
      }
      ++i;
    } else {
      // The lead byte sets how many continuation bytes follow, and lo/hi bound only the first of
      // them, which excludes overlong forms after E0 and F0, surrogates after ED and code points
      // above U+10FFFF after F4; leads 0x80–0xC1 and 0xF5–0xFF leave need at 0.
      int need = 0;
      unsigned char lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF)
        need = 1;
      else if (c == 0xE0)
        need = 2, lo = 0xA0;
      else if (c == 0xED)
        need = 2, hi = 0x9F;
      else if (c >= 0xE1 && c <= 0xEF)
        need = 2;
      else if (c == 0xF0)
        need = 3, lo = 0x90;
      else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
      else if (c == 0xF4)
        need = 3, hi = 0x8F;
      // k counts the lead byte plus each continuation that matched; the break comes before ++k, so
      // a bad byte is not consumed and is read again as the start of the next character.
      std::size_t k = 1;
      bool whole = need > 0;
      for (int m = 0; m < need; ++m, ++k) {
        if (i + k >= n || s[i + k] < (m == 0 ? lo : 0x80) || s[i + k] > (m == 0 ? hi : 0xBF)) {
          whole = false;
          break;
        }
      }
      // For E2 82 41, the 82 matches and the 41 fails, so k is 2: one replacement character is
      // written for E2 82, and 41 is then copied as plain 'A'.
      if (whole) {
        std::memcpy(out, s + i, k);
        out += k;
      } else {
        std::memcpy(out, "\xEF\xBF\xBD", 3);
        out += 3;
      }
      i += k;
    }
  }
  *out++ = '"';
  size = static_cast<std::size_t>(out - data);
}

void Buffer::put_column(sqlite3_stmt* row, int i) {
  // Anything but SQL NULL, numbers included, is written as a quoted string of the column's bytes.
  if (sqlite3_column_type(row, i) == SQLITE_NULL) return put("null");
  put_string(static_cast<const unsigned char*>(sqlite3_column_blob(row, i)),
             static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
}

namespace {

sqlite3* open_bare(const fs::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::exit(1);
  }
  return db;
}

sqlite3_stmt* prepare_bare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::exit(1);
  return statement;
}

// The trailing space lets callers append ORDER BY or WHERE. Index 0 is written as an integer and
// index 11, the description, is hashed for reviews.
constexpr const char* kJobColumns =
    "SELECT id, source, source_external_id, canonical_url, title, company, location, "
    "employment_type, salary, posted_at, short_description, description, created_at, updated_at "
    "FROM collected_jobs ";

struct BareReview {
  std::int64_t id, job_id, evidence_id;
  std::string result, candidate_hash;
  std::optional<std::string> jd_hash, language;
  bool is_protected;
  int score;
};

// Copies exactly sqlite3_column_bytes bytes, so embedded NULs are kept; SQL NULL becomes nullopt.
[[nodiscard]] std::optional<std::string> optional_column(sqlite3_stmt* row, int i) {
  if (sqlite3_column_type(row, i) == SQLITE_NULL) return std::nullopt;
  return std::string(static_cast<const char*>(sqlite3_column_blob(row, i)),
                     static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
}

}  // namespace

Buffer bare_saved_jobs(const fs::path& database) {
  static const char* const keys[] = {
      "{\"id\":",        ",\"source\":",   ",\"sourceExternalId\":", ",\"canonicalUrl\":",
      ",\"title\":",     ",\"company\":",  ",\"location\":",         ",\"employmentType\":",
      ",\"salary\":",    ",\"postedAt\":", ",\"shortDescription\":", ",\"description\":",
      ",\"createdAt\":", ",\"updatedAt\":"};
  sqlite3* db = open_bare(database);
  sqlite3_stmt* rows =
      prepare_bare(db, (std::string(kJobColumns) + "ORDER BY created_at DESC").c_str());
  // Reserved once from the file's size, as ours does: no copies of a growing buffer.
  Buffer out;
  // The database file's size serves as the first estimate of the answer's length.
  out.reserve_more(static_cast<std::size_t>(fs::file_size(database)));
  out.put("{\"jobs\":[");
  // The first flag makes commas go only between objects.
  for (bool first = true; sqlite3_step(rows) == SQLITE_ROW; first = false) {
    if (!first) out.put(",");
    out.put(keys[0]);
    out.put_integer(sqlite3_column_int64(rows, 0));
    // Columns 1 to 13 pair with keys[1] to keys[13]; only id is written as a bare number.
    for (int i = 1; i < 14; ++i) {
      out.put(keys[i]);
      out.put_column(rows, i);
    }
    out.put("}");
  }
  out.put("]}");
  sqlite3_finalize(rows);
  sqlite3_close(db);
  return out;
}

// Stored results are taken as the store writes them: the score follows the one `,"score":` of
// the text (a quote inside a string is always escaped), and no settings are known, so only the
// presence of the recorded model and prompt matters.
Buffer bare_saved_reviews(const fs::path& database, std::int64_t evidence_id) {
  sqlite3* db = open_bare(database);
  // One read transaction: one shared lock for the listing and every job looked up.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) std::exit(1);
  sqlite3_stmt* rows = prepare_bare(
      db,
      "SELECT r.id,r.job_id,r.evidence_id,r.result,e.content_hash,o.jd_hash,o.language,"
      "COALESCE(p.protected,0) FROM job_reviews r JOIN candidate_evidence e ON "
      "e.id=r.evidence_id JOIN scan_operations o ON o.operation_key=r.operation_key LEFT JOIN "
      "job_protection p ON p.job_id=r.job_id ORDER BY r.id DESC");
  std::vector<BareReview> reviews;
  std::unordered_set<std::uint64_t> taken;
  while (sqlite3_step(rows) == SQLITE_ROW) {
    const auto job_id = sqlite3_column_int64(rows, 1);
    const auto reviewed_for = sqlite3_column_int64(rows, 2);
    // Rows arrive newest id first, so only the latest review for each job and evidence pair is
    // kept; job 5 with evidence 2 gives the key (5 << 32) ^ 2.
    if (!taken
             .insert(static_cast<std::uint64_t>(job_id) << 32 ^
                     static_cast<std::uint64_t>(reviewed_for))
             .second) {
      continue;
    }
    BareReview review{sqlite3_column_int64(rows, 0),
                      job_id,
                      reviewed_for,
                      *optional_column(rows, 3),
                      *optional_column(rows, 4),
                      optional_column(rows, 5),
                      optional_column(rows, 6),
                      sqlite3_column_int(rows, 7) != 0,
                      0};
    // atoi reads the integer after the nine-character marker, e.g. ,"score":87, gives 87.
    const char* score = std::strstr(review.result.c_str(), ",\"score\":");
    review.score = std::atoi(score + 9);
    reviews.push_back(std::move(review));
  }
  sqlite3_finalize(rows);
  // Highest score comes first, and ties go to the smaller job id. Being stable, the sort keeps
  // newest-first order among reviews of the same job and score.
  std::stable_sort(reviews.begin(), reviews.end(), [](const BareReview& a, const BareReview& b) {
    return a.score != b.score ? a.score > b.score : a.job_id < b.job_id;
  });

  // A single statement is reset and rebound for each review.
  sqlite3_stmt* job = prepare_bare(db, (std::string(kJobColumns) + "WHERE id = ?1").c_str());
  Buffer out;
  out.put("[");
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    const BareReview& r = reviews[i];
    sqlite3_reset(job);
    sqlite3_bind_int64(job, 1, r.job_id);
    if (sqlite3_step(job) != SQLITE_ROW) std::exit(1);
    std::vector<std::string_view> notes;
    // The notes are written in this order: profile, then JD, then language.
    if (r.evidence_id != evidence_id) notes.push_back("Profile changed");
    if (r.jd_hash) {
      // The description column is hashed with SHA-256 and written as "v1:" plus 64 lowercase hex
      // digits, then compared with the stored jd_hash.
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(static_cast<const unsigned char*>(sqlite3_column_blob(job, 11)),
             static_cast<std::size_t>(sqlite3_column_bytes(job, 11)), digest);
      char hex[3 + 2 * SHA256_DIGEST_LENGTH + 1] = "v1:";
      for (int b = 0; b < SHA256_DIGEST_LENGTH; ++b) {
        std::snprintf(hex + 3 + 2 * b, 3, "%02x", digest[b]);
      }
      if (*r.jd_hash != hex) notes.push_back("JD changed");
    }
    if (r.language && *r.language != "en") notes.push_back("Review language differs");
    // Missing JD hash or language, or a null prompt version or configured model in the result,
    // selects the older-metadata notice.
    const bool legacy = !r.jd_hash || !r.language ||
                        r.result.starts_with("{\"promptVersion\":null") ||
                        r.result.find(",\"configuredModel\":null,") != std::string::npos;
    if (i > 0) out.put(",");
    out.put("{\"candidateHash\":");
    out.put_string(r.candidate_hash);
    for (const auto& [key, value] :
         {std::pair{",\"jdHash\":", &r.jd_hash}, std::pair{",\"language\":", &r.language}}) {
      out.put(key);
      if (*value) {
        out.put_string(**value);
      } else {
        out.put("null");
      }
    }
    out.put(r.is_protected ? ",\"protected\":true,\"validity\":["
                           : ",\"protected\":false,\"validity\":[");
    for (std::size_t n = 0; n < notes.size(); ++n) {
      if (n > 0) out.put(",");
      out.put("\"");
      out.put(notes[n]);
      out.put("\"");
    }
    out.put("],\"metadataNotice\":");
    out.put(legacy ? "\"This saved Review predates comparison metadata. Its original JD, "
                     "language or prompt cannot be verified. The saved result remains "
                     "available.\""
                   : "\"Current analysis settings are unavailable. The saved result remains "
                     "available.\"");
    out.put(",\"reusable\":false,\"id\":");
    out.put_integer(r.id);
    out.put(",\"jobId\":");
    out.put_integer(r.job_id);
    out.put(",\"evidenceId\":");
    out.put_integer(r.evidence_id);
    out.put(",\"result\":");
    // The stored result is inserted as it is, since it is already JSON text.
    out.put(r.result);
    out.put("}");
  }
  out.put("]");
  sqlite3_finalize(job);
  // COMMIT ends the read transaction opened before the listing.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return out;
}

}  // namespace qep::bench
