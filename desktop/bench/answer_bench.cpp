#include "answer_bench.hpp"

#include <benchmark/benchmark.h>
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
#include <utility>
#include <vector>

#include "bare_answers.hpp"
#include "desktop_store.hpp"
#include "job_scan_profiles.hpp"
#include "large_store.hpp"
#include "lib.hpp"
#include "line_program.hpp"
#include "qep/base/freed_memory.hpp"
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

Buffer bare_jobs() {
  return bare_saved_jobs(g_database);
}

Buffer bare_reviews() {
  return bare_saved_reviews(g_database, g_shell.evidence_id);
}

// ---- timing ----

struct Sample {
  double wall = 0;  // milliseconds
  double cpu = 0;
};

double now_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One run, up to the answer's text: ours ends with the string that the reply takes over, the
// baseline with its buffer. CPU time is this thread's.
template <class Answer>
Sample timed(Answer answer) {
  const double wall0 = now_ms(CLOCK_MONOTONIC);
  const double cpu0 = now_ms(CLOCK_THREAD_CPUTIME_ID);
  const auto text = answer();
  const double cpu1 = now_ms(CLOCK_THREAD_CPUTIME_ID);
  const double wall1 = now_ms(CLOCK_MONOTONIC);
  benchmark::DoNotOptimize(text);
  return {wall1 - wall0, cpu1 - cpu0};
}

// One request through a program's lines, from the request written to the answer line read. CPU
// time is the program's, all its threads. Ends the bench when the program does not answer.
Sample asked(LineProgram& program, const std::string& request) {
  const double wall0 = now_ms(CLOCK_MONOTONIC);
  const double cpu0 = program.cpu_ms();
  const auto answer = program.ask(request);
  const double cpu1 = program.cpu_ms();
  const double wall1 = now_ms(CLOCK_MONOTONIC);
  if (!answer) {
    std::fprintf(stderr, "no answer to %s\n", request.c_str());
    std::exit(1);
  }
  return {wall1 - wall0, cpu1 - cpu0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rounds of a measure: the saved-reviews requests take tens of milliseconds, so more of them fit
// in the time of one saved-jobs round, and a machine whose load comes and goes in bursts needs
// them for a steady median.
constexpr int kJobsRounds = 15;
constexpr int kReviewsRounds = 41;

// `ours` and `bare` each take one sample. The ratio is the median of the rounds' own ratios: the
// two samples of a round are taken one right after the other, so a load that drifts over the
// rounds weighs on both sides of each ratio alike.
template <class Ours, class Bare>
void measure(const char* name, int rounds, Ours ours, Bare bare) {
  std::vector<double> ours_wall, ours_cpu, bare_wall, bare_cpu;
  for (int round = 0; round < rounds; ++round) {
    // Each goes first in every other round.
    Sample a, b;
    if (round % 2 == 0) {
      a = ours();
      b = bare();
    } else {
      b = bare();
      a = ours();
    }
    ours_wall.push_back(a.wall);
    ours_cpu.push_back(a.cpu);
    bare_wall.push_back(b.wall);
    bare_cpu.push_back(b.cpu);
  }
  for (const auto& [clock, mine, theirs] :
       {std::tuple{"wall", &ours_wall, &bare_wall}, std::tuple{"cpu", &ours_cpu, &bare_cpu}}) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < mine->size(); ++i) {
      if ((*theirs)[i] > 0) ratios.push_back((*mine)[i] / (*theirs)[i]);
    }
    std::printf(
        "{\"measure\": \"%s, %s ms)\", \"ours\": %.3f, \"baseline\": %.3f, \"ratio\": %.3f}\n",
        name, clock, median(*mine), median(*theirs), ratios.empty() ? 0.0 : median(ratios));
  }
  std::fflush(stdout);
}

// The two list requests end to end: qep-harness and qep-bare-lines, both beside this program,
// each asked the same request lines. False when either cannot be started or they answer
// differently.
bool run_line_measures(const fs::path& folder) {
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  // The harness runs start-up maintenance on the folder first; the bare program starts after it
  // has answered, on the database as the harness left it.
  auto ours = LineProgram::start({(bin / "qep-harness").string(), "--data-dir", folder.string()},
                                 folder.parent_path());
  if (!ours) {
    std::fprintf(stderr, "could not start qep-harness\n");
    return false;
  }
  const std::string jobs = R"({"id":1,"cmd":"saved_jobs","args":{}})";
  const std::string reviews = R"({"id":2,"cmd":"saved_job_reviews","args":{"evidenceId":)" +
                              std::to_string(g_shell.evidence_id) + "}}";
  const auto ours_jobs = ours->ask(jobs);
  auto bare = LineProgram::start({(bin / "qep-bare-lines").string(), g_database.string()}, folder);
  if (!bare) {
    std::fprintf(stderr, "could not start qep-bare-lines\n");
    return false;
  }
  if (!ours_jobs || ours_jobs != bare->ask(jobs)) {
    std::fprintf(stderr, "the saved-jobs lines differ\n");
    return false;
  }
  const auto ours_reviews = ours->ask(reviews);
  if (!ours_reviews || ours_reviews != bare->ask(reviews)) {
    std::fprintf(stderr, "the saved-reviews lines differ\n");
    return false;
  }
  measure(
      "saved-jobs-line (10000 jobs", kJobsRounds, [&] { return asked(*ours, jobs); },
      [&] { return asked(*bare, jobs); });
  measure(
      "saved-reviews-line (1000 reviews", kReviewsRounds, [&] { return asked(*ours, reviews); },
      [&] { return asked(*bare, reviews); });
  return true;
}

}  // namespace

bool run_answer_measures(const fs::path& folder) {
  // Ours runs with the programs' own allocator settings (qep-desktop and qep-harness set them as
  // they start), and so, in this one process, does the bare side; the line measures below run
  // each side as its own program, with the settings it runs with.
  base::keep_freed_memory();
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

  if (ours_saved_jobs() != bare_jobs().text()) {
    std::fprintf(stderr, "the saved-jobs answers differ\n");
    return false;
  }
  if (ours_saved_reviews() != bare_reviews().text()) {
    std::fprintf(stderr, "the saved-reviews answers differ\n");
    return false;
  }
  measure(
      "saved-jobs-answer (10000 jobs", kJobsRounds, [] { return timed(ours_saved_jobs); },
      [] { return timed(bare_jobs); });
  measure(
      "saved-reviews-answer (1000 reviews", kReviewsRounds,
      [] { return timed(ours_saved_reviews); }, [] { return timed(bare_reviews); });
  return run_line_measures(folder);
}

}  // namespace qep::bench
