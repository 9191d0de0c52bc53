#include "answer_bench.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop_store.hpp"
#include "job_scan_profiles.hpp"
#include "large_store.hpp"
#include "lib.hpp"
#include "qep/base/json.hpp"
#include "qep/base/result.hpp"

namespace qep::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kJobs = 10000;
constexpr int kReviews = 1000;

template <class T>
T expect(Result<T> value, const char* what) {
  if (!value) {
    std::fprintf(stderr, "%s: %s\n", what, value.error().c_str());
    std::exit(1);
  }
  return std::move(*value);
}

// ---- ours: the command body, up to the text the reply sends ----

struct Shell {
  std::optional<host::App> app;
  std::int64_t evidence_id = 0;
};
Shell g_shell;

std::string reply_text(commands::Answer answer) {
  if (!answer) {
    std::fprintf(stderr, "command failed: %s\n", answer.error().c_str());
    std::exit(1);
  }
  // As the dispatcher answers: written text as it is, a value through the lossy writer.
  if (auto* written = std::get_if<commands::JsonText>(&*answer)) return std::move(written->text);
  return base::json::write_compact_lossy(std::get<host::OrderedJson>(*answer));
}

std::string run_command(std::string_view name, host::Json payload) {
  const auto& table = desktop::command_table();
  const auto command = std::find_if(table.begin(), table.end(),
                                    [&](const desktop::Command& c) { return c.name == name; });
  host::Invocation invocation{
      std::string(name), host::Payload(std::move(payload)), {"main", true}, {}};
  auto args = expect(commands::Args::read(invocation, command->args), "arguments");
  auto app = g_shell.app->handle();
  commands::Call call{app, args};
  return reply_text(command->body(call));
}

std::string ours_saved_jobs() {
  return run_command("saved_jobs", host::Json::object());
}

std::string ours_saved_reviews() {
  return run_command("saved_job_reviews", host::Json{{"evidenceId", g_shell.evidence_id}});
}

// ---- the baseline: bare SQLite and a writer of its own ----

fs::path g_database;

// A growing output buffer; realloc lets large blocks grow in place.
struct Buffer {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  Buffer() = default;
  Buffer(Buffer&& other) noexcept
      : data(std::exchange(other.data, nullptr)), size(other.size), capacity(other.capacity) {}
  Buffer& operator=(Buffer&&) = delete;
  ~Buffer() { std::free(data); }
  void reserve_more(std::size_t more) {
    if (size + more <= capacity) return;
    capacity = std::max(capacity * 2, size + more);
    data = static_cast<char*>(std::realloc(data, capacity));
  }
  void put(const char* text, std::size_t n) {
    reserve_more(n);
    std::memcpy(data + size, text, n);
    size += n;
  }
  void put(std::string_view text) { put(text.data(), text.size()); }
  void put_integer(std::int64_t value) {
    reserve_more(24);
    size += static_cast<std::size_t>(
        std::snprintf(data + size, 24, "%lld", static_cast<long long>(value)));
  }
  // A JSON string: escapes, and U+FFFD for each ill-formed UTF-8 sequence.
  void put_string(const unsigned char* s, std::size_t n) {
    reserve_more(6 * n + 2);
    char* out = data + size;
    *out++ = '"';
    std::size_t i = 0;
    while (i < n) {
      const unsigned char c = s[i];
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
        std::size_t k = 1;
        bool whole = need > 0;
        for (int m = 0; m < need; ++m, ++k) {
          if (i + k >= n || s[i + k] < (m == 0 ? lo : 0x80) || s[i + k] > (m == 0 ? hi : 0xBF)) {
            whole = false;
            break;
          }
        }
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
  void put_column(sqlite3_stmt* row, int i) {
    if (sqlite3_column_type(row, i) == SQLITE_NULL) return put("null");
    put_string(static_cast<const unsigned char*>(sqlite3_column_blob(row, i)),
               static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
  }
  std::string_view text() const { return {data, size}; }
};

sqlite3* open_bare() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(g_database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::exit(1);
  }
  return db;
}

sqlite3_stmt* prepare_bare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::exit(1);
  return statement;
}

constexpr const char* kJobColumns =
    "SELECT id, source, source_external_id, canonical_url, title, company, location, "
    "employment_type, salary, posted_at, short_description, description, created_at, updated_at "
    "FROM collected_jobs ";

Buffer bare_saved_jobs() {
  static const char* const keys[] = {
      "{\"id\":",        ",\"source\":",   ",\"sourceExternalId\":", ",\"canonicalUrl\":",
      ",\"title\":",     ",\"company\":",  ",\"location\":",         ",\"employmentType\":",
      ",\"salary\":",    ",\"postedAt\":", ",\"shortDescription\":", ",\"description\":",
      ",\"createdAt\":", ",\"updatedAt\":"};
  sqlite3* db = open_bare();
  sqlite3_stmt* rows =
      prepare_bare(db, (std::string(kJobColumns) + "ORDER BY created_at DESC").c_str());
  // Reserved once from the file's size, as ours does: no copies of a growing buffer.
  Buffer out;
  out.reserve_more(static_cast<std::size_t>(fs::file_size(g_database)));
  out.put("{\"jobs\":[");
  for (bool first = true; sqlite3_step(rows) == SQLITE_ROW; first = false) {
    if (!first) out.put(",");
    out.put(keys[0]);
    out.put_integer(sqlite3_column_int64(rows, 0));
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

struct BareReview {
  std::int64_t id, job_id, evidence_id;
  std::string result, candidate_hash;
  std::optional<std::string> jd_hash, language;
  bool is_protected;
  int score;
};

std::optional<std::string> optional_column(sqlite3_stmt* row, int i) {
  if (sqlite3_column_type(row, i) == SQLITE_NULL) return std::nullopt;
  return std::string(static_cast<const char*>(sqlite3_column_blob(row, i)),
                     static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
}

// Stored results are taken as the store writes them: the score follows the one `,"score":` of
// the text (a quote inside a string is always escaped), and no settings are known, so only the
// presence of the recorded model and prompt matters.
Buffer bare_saved_reviews() {
  sqlite3* db = open_bare();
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
    const auto evidence_id = sqlite3_column_int64(rows, 2);
    if (!taken
             .insert(static_cast<std::uint64_t>(job_id) << 32 ^
                     static_cast<std::uint64_t>(evidence_id))
             .second) {
      continue;
    }
    BareReview review{sqlite3_column_int64(rows, 0),
                      job_id,
                      evidence_id,
                      *optional_column(rows, 3),
                      *optional_column(rows, 4),
                      optional_column(rows, 5),
                      optional_column(rows, 6),
                      sqlite3_column_int(rows, 7) != 0,
                      0};
    const char* score = std::strstr(review.result.c_str(), ",\"score\":");
    review.score = std::atoi(score + 9);
    reviews.push_back(std::move(review));
  }
  sqlite3_finalize(rows);
  std::stable_sort(reviews.begin(), reviews.end(), [](const BareReview& a, const BareReview& b) {
    return a.score != b.score ? a.score > b.score : a.job_id < b.job_id;
  });

  sqlite3_stmt* job = prepare_bare(db, (std::string(kJobColumns) + "WHERE id = ?1").c_str());
  Buffer out;
  out.put("[");
  for (std::size_t i = 0; i < reviews.size(); ++i) {
    const BareReview& r = reviews[i];
    sqlite3_reset(job);
    sqlite3_bind_int64(job, 1, r.job_id);
    if (sqlite3_step(job) != SQLITE_ROW) std::exit(1);
    std::vector<std::string_view> notes;
    if (r.evidence_id != g_shell.evidence_id) notes.push_back("Profile changed");
    if (r.jd_hash) {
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
    const bool legacy = !r.jd_hash || !r.language ||
                        r.result.starts_with("{\"promptVersion\":null") ||
                        r.result.find(",\"configuredModel\":null,") != std::string::npos;
    if (i > 0) out.put(",");
    out.put("{\"candidateHash\":");
    out.put_string(reinterpret_cast<const unsigned char*>(r.candidate_hash.data()),
                   r.candidate_hash.size());
    for (const auto& [key, value] :
         {std::pair{",\"jdHash\":", &r.jd_hash}, std::pair{",\"language\":", &r.language}}) {
      out.put(key);
      if (*value) {
        out.put_string(reinterpret_cast<const unsigned char*>((*value)->data()), (*value)->size());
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
    out.put(r.result);
    out.put("}");
  }
  out.put("]");
  sqlite3_finalize(job);
  sqlite3_close(db);
  return out;
}

// ---- timing ----

struct Sample {
  double wall = 0;  // milliseconds
  double cpu = 0;
};

double milliseconds(const timespec& from, const timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) * 1e3 +
         static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e6;
}

// One run, up to the answer's text: ours ends with the string that the reply takes over, the
// baseline with its buffer.
template <class Answer>
Sample timed(Answer answer) {
  timespec wall0, cpu0, wall1, cpu1;
  clock_gettime(CLOCK_MONOTONIC, &wall0);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  const auto text = answer();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  clock_gettime(CLOCK_MONOTONIC, &wall1);
  benchmark::DoNotOptimize(text);
  return {milliseconds(wall0, wall1), milliseconds(cpu0, cpu1)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Ours, class Bare>
void measure(const char* name, Ours ours, Bare bare) {
  constexpr int kRounds = 9;
  std::vector<double> ours_wall, ours_cpu, bare_wall, bare_cpu;
  for (int round = 0; round < kRounds; ++round) {
    // Each goes first in every other round.
    Sample a, b;
    if (round % 2 == 0) {
      a = timed(ours);
      b = timed(bare);
    } else {
      b = timed(bare);
      a = timed(ours);
    }
    ours_wall.push_back(a.wall);
    ours_cpu.push_back(a.cpu);
    bare_wall.push_back(b.wall);
    bare_cpu.push_back(b.cpu);
  }
  for (const auto& [clock, mine, theirs] :
       {std::tuple{"wall", &ours_wall, &bare_wall}, std::tuple{"cpu", &ours_cpu, &bare_cpu}}) {
    const double a = median(*mine);
    const double b = median(*theirs);
    std::printf(
        "{\"measure\": \"%s, %s ms)\", \"ours\": %.3f, \"baseline\": %.3f, \"ratio\": %.3f}\n",
        name, clock, a, b, b > 0 ? a / b : 0.0);
  }
  std::fflush(stdout);
}

}  // namespace

bool run_answer_measures(const fs::path& folder) {
  // A fresh page costs a fault on first touch, which on some machines outweighs the work
  // measured here, and whether malloc hands out fresh pages depends on what the process freed
  // before: one side's garbage would decide the other's cost. So every block comes from a heap
  // that keeps its pages, and after the first round neither side pays for fresh memory.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  if (auto filled = fill_large_store(folder, kJobs, kReviews); !filled) {
    std::fprintf(stderr, "fixture: %s\n", filled.error().c_str());
    return false;
  }
  g_database = folder / desktop_store::kDatabaseFileName;
  host::Builder builder;
  builder.path_overrides(host::PathOverrides{folder, std::nullopt});
  host::Context context;
  context.config.identifier = "bench.answers";
  auto app = builder.try_build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return false;
  }
  g_shell.app.emplace(std::move(*app));
  auto profiles = expect(job_scan_profiles::JobScanProfiles::open_in(folder), "profiles");
  g_shell.evidence_id = expect(profiles.capture_selected(), "selection").evidence_id;

  if (ours_saved_jobs() != bare_saved_jobs().text()) {
    std::fprintf(stderr, "the saved-jobs answers differ\n");
    return false;
  }
  if (ours_saved_reviews() != bare_saved_reviews().text()) {
    std::fprintf(stderr, "the saved-reviews answers differ\n");
    return false;
  }
  measure("saved-jobs-answer (10000 jobs", ours_saved_jobs, bare_saved_jobs);
  measure("saved-reviews-answer (1000 reviews", ours_saved_reviews, bare_saved_reviews);
  return true;
}

}  // namespace qep::bench
