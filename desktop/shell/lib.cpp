/*
 * Wires the desktop program together. run_entry loads the local environment, builds the host with
 * the collection slot, the setup and page-load hooks and an invoke handler, then runs the backend
 * and ends the process with its status. Each invocation first passes the own-command origin check.
 * It is then looked up in command_table and, when not found there, in the extra commands given to
 * run_entry. dispatch serves main commands on the calling thread and task commands on a spawned
 * task that owns the moved invocation. serve reads the arguments, runs the body under guarded and
 * turns its Answer into the reply.
 */
#include "lib.hpp"

#include <iostream>
#include <string>
#include <utility>

#include "app_config.hpp"
#include "collection_slot.hpp"
#include "commands/account_commands.hpp"
#include "commands/app_info.hpp"
#include "commands/cleanup_command.hpp"
#include "commands/collection.hpp"
#include "commands/letter_commands.hpp"
#include "commands/pipeline_commands.hpp"
#include "commands/scan_commands.hpp"
#include "commands/search_commands.hpp"
#include "commands/store_commands.hpp"
#include "helper_runtime.hpp"
#include "local_migrations.hpp"
#include "packaged_runtime.hpp"
#include "qep/base/freed_memory.hpp"
#include "qep/base/guarded.hpp"
#include "qep/contract/env_file.hpp"
#include "qep/host/runtime.hpp"
#include "scan_pipeline/concurrency.hpp"

namespace qep::desktop {

using commands::Kind;

namespace {

// A search or collection body whose blocking job runs on the task runtime's threads.
Body on_task_threads(commands::Answer (*body)(commands::Call&, const commands::StartJob&)) {
  // Adapts a body that takes a StartJob into the plain Body the table stores, binding
  // start_on_task_threads as the starter.
  return [body](commands::Call& call) { return body(call, commands::start_on_task_threads); };
}

}  // namespace

// Built once as a function-local static. dispatch scans it in order and takes the first exact
// name, so a repeated name would leave later entries unreached.
const std::vector<Command>& command_table() {
  // Marks an argument the page may leave out.
  constexpr bool optional = true;
  // Every command the page may invoke, with its arguments in reading order. An entry without a
  // body is not served yet: it answers as an unknown name until its body joins here.
  static const std::vector<Command> table{
      {"app_info", Runs::main, {}, commands::app_info},
      {"saved_jobs", Runs::main, {}, commands::saved_jobs},
      {"fixture_search", Runs::main, {{"scenario", Kind::text}}, commands::fixture_search},
      {"fixture_detail", Runs::main, {{"scenario", Kind::text}}, commands::fixture_detail},
      {"save_fixture_job", Runs::main, {{"scenario", Kind::text}}, commands::save_fixture_job},
      {"browser_readiness", Runs::main, {}, commands::browser_readiness},
      {"job_scan_profiles", Runs::main, {}, commands::job_scan_profiles},
      {"save_job_scan_profile",
       Runs::main,
       {{"id", Kind::integer, optional}, {"input", Kind::profile_input}},
       commands::save_job_scan_profile},
      {"select_job_scan_profile",
       Runs::main,
       {{"id", Kind::integer}},
       commands::select_job_scan_profile},
      {"archive_job_scan_profile",
       Runs::main,
       {{"id", Kind::integer}, {"archived", Kind::boolean}},
       commands::archive_job_scan_profile},
      {"job_review_history",
       Runs::main,
       {{"jobId", Kind::integer}, {"evidenceId", Kind::integer}},
       commands::job_review_history},
      {"saved_cover_letters",
       Runs::main,
       {{"jobId", Kind::integer}},
       commands::saved_cover_letters},
      {"pending_job_scans", Runs::main, {}, commands::pending_job_scans},
      {"ai_transfer_consent", Runs::main, {}, commands::ai_transfer_consent},
      {"give_ai_transfer_consent", Runs::main, {}, commands::give_ai_transfer_consent},
      {"protect_job_reviews",
       Runs::main,
       {{"jobId", Kind::integer}, {"protected", Kind::boolean}},
       commands::protect_job_reviews},
      {"local_storage_usage", Runs::main, {}, commands::local_storage_usage},
      {"cleanup_local_reviews",
       Runs::main,
       {{"reviewId", Kind::integer, optional}},
       commands::cleanup_local_reviews},
      {"cancel_collection", Runs::main, {}, commands::cancel_collection},
      {"collect_seek_jobs",
       Runs::task,
       {{"urls", Kind::texts}},
       on_task_threads(commands::collect_seek_jobs)},
      {"live_seek_query",
       Runs::task,
       {{"keyword", Kind::text},
        {"location", Kind::text},
        {"limit", Kind::integer},
        {"workType", Kind::work_type, optional}},
       on_task_threads(commands::live_seek_query)},
      {"live_seek_search",
       Runs::task,
       {{"url", Kind::text}, {"limit", Kind::integer}},
       on_task_threads(commands::live_seek_search)},
      {"collect_fixture_run",
       Runs::task,
       {{"scenario", Kind::text}, {"limit", Kind::integer}},
       on_task_threads(commands::collect_fixture_run)},
      {"collect_and_scan",
       Runs::task,
       {{"credential", Kind::text},
        {"maxCredits", Kind::count},
        {"urls", Kind::texts},
        {"evidenceId", Kind::integer},
        {"language", Kind::review_language}},
       commands::collect_and_scan},
      {"start_job_scan",
       Runs::task,
       {{"credential", Kind::text},
        {"keyword", Kind::text},
        {"location", Kind::text},
        {"continuous", Kind::boolean},
        {"expected", Kind::expected_context}},
       commands::start_job_scan},
      {"scan_saved_job",
       Runs::task,
       {{"credential", Kind::text},
        {"jobId", Kind::integer},
        {"scanAgain", Kind::boolean},
        {"evidenceId", Kind::integer},
        {"language", Kind::review_language}},
       commands::scan_saved_job_command},
      {"recover_pending_job_scans",
       Runs::task,
       {{"credential", Kind::text}, {"evidenceId", Kind::integer}},
       commands::recover_pending_job_scans_command},
      {"job_scan_usage",
       Runs::task,
       {{"credential", Kind::text}, {"cursor", Kind::text, optional}},
       commands::job_scan_usage},
      {"job_scan_quota", Runs::task, {{"credential", Kind::text}}, commands::job_scan_quota},
      {"saved_job_reviews",
       Runs::task,
       {{"evidenceId", Kind::integer}, {"credential", Kind::text, optional}},
       commands::saved_job_reviews},
      {"api_server_health", Runs::task, {}, commands::api_server_health},
      {"recover_cover_letter",
       Runs::task,
       {{"credential", Kind::text}, {"jobId", Kind::integer}},
       commands::recover_cover_letter},
      {"generate_cover_letter",
       Runs::task,
       {{"credential", Kind::text},
        {"jobId", Kind::integer},
        {"evidenceId", Kind::integer},
        {"language", Kind::review_language}},
       commands::generate_cover_letter},
      {"cover_letter_policy",
       Runs::task,
       {{"credential", Kind::text}},
       commands::cover_letter_policy},
  };
  return table;
}

namespace {

// What the page sees when a body fails in a way it did not map to its own text: library details
// stay on standard error.
constexpr std::string_view kUnexpectedFailure =
    "QEP could not finish this request. Try again, and restart QEP if it keeps failing.";

void answer(host::Reply& reply, commands::Answer result) {
  if (!result) {
    reply.reject(result.error());
  } else if (auto* text = std::get_if<commands::JsonText>(&*result)) {
    if (text->text.size() >= base::kKeptAnswerBytes) base::large_answer_made();
    reply.resolve_json_text(std::move(text->text));
  } else {
    reply.resolve(std::get<host::OrderedJson>(*result));
  }
}

// Reads the arguments in table order, then runs the body; an argument error stops before it.
void serve(const Command& command, host::AppHandle& app, host::Invocation& invocation) {
  // The arguments are read against this command's own list. The first failure rejects the
  // invocation, and the body never runs.
  auto args = commands::Args::read(invocation, command.args);
  if (!args) {
    invocation.reply.reject(args.error());
    return;
  }
  commands::Call call{app, *args, invocation.origin.load};
  // Names the command for the failure report; the page itself sees only kUnexpectedFailure.
  const std::string where = "command " + std::string(command.name) + " failed";
  // When the body throws after the reply was already sent, pending() is false, so the error is not
  // sent a second time.
  auto served = base::guarded(kUnexpectedFailure, where,
                              [&] { answer(invocation.reply, command.body(call)); });
  // A body that throws still answers, so the page is never left waiting.
  if (!served && invocation.reply.pending()) invocation.reply.reject(std::move(served.error()));
}

}  // namespace

bool dispatch(const std::vector<Command>& table, host::AppHandle& app,
              host::Invocation& invocation) {
  const Command* command = nullptr;
  for (const auto& candidate : table) {
    if (candidate.name == invocation.name) {  // whole name, exact, byte for byte
      command = &candidate;
      break;
    }
  }
  // An unknown name, or an entry without a body, returns false so that the caller can try the next
  // table.
  if (command == nullptr || !command->body) return false;
  if (command->runs == Runs::main) {
    serve(*command, app, invocation);
    return true;
  }
  // The invocation is moved into shared ownership because the spawned task outlives this call. The
  // command pointer stays valid: the built-in table is static, and the extra table is held by the
  // handler.
  auto owned = std::make_shared<host::Invocation>(std::move(invocation));
  // A task command returns true at once, and its reply comes later from the task thread.
  host::spawn_task([command, app, owned]() mutable { serve(*command, app, *owned); });
  return true;
}

Result<void> setup(host::AppHandle& app) {
  // A concurrency configuration error stops setup before resources or storage are touched.
  if (auto concurrency = scan_pipeline::concurrency(); !concurrency) {
    return std::unexpected(std::move(concurrency.error()));
  }
  auto resources = app.resource_dir();
  if (!resources) return std::unexpected(std::move(resources.error()));
  packaged_runtime::initialize(*resources);

  auto data = app.app_data_dir();
  if (!data) return {};  // maintenance is skipped without a word
  // Storage preparation never fails setup. An error or a deferred clean-up is only written to
  // standard error.
  auto outcome = local_migrations::prepare_storage(*data);
  if (!outcome) {
    std::cerr << kMaintenanceDeferred << outcome.error() << '\n';
  } else if (*outcome == local_migrations::MaintenanceOutcome::Deferred) {
    std::cerr << kCleanupDeferred << '\n';
  }
  return {};
}

void on_page_load(host::AppHandle& app, const host::PageLoad& load) {
  // Called when the new load is asked for and again at its commit: the second is a no-op.
  app.state<collection_slot::CollectionSlot>().owner_gone(load.previous);
}

void on_run_event(host::AppHandle&, host::RunEvent event) {
  // Only the exit event is acted on. Running helper processes are killed so that none outlive the
  // program.
  if (event != host::RunEvent::exit) return;
  helper_runtime::kill_running_helpers();
}

void run_entry(const std::function<std::unique_ptr<host::Backend>()>& make_backend,
               EntryOptions options) {
  base::keep_freed_memory();
  // A local environment that fails to load is printed to standard error and ends the process with
  // status 1, before the host is built.
  if (auto loaded = contract::load_local_environment(); !loaded) {
    std::cerr << loaded.error() << '\n';
    host::end_process(1);
  }

  auto context = host::build_context_on_thread(app_config::build_context);

  host::Builder builder;
  for (auto& plugin : app_config::plugins()) builder.plugin(std::move(plugin));
  // One CollectionSlot is kept in the host's managed state. on_page_load reaches that same
  // instance through app.state.
  builder.manage(collection_slot::CollectionSlot{});
  builder.setup(setup);
  builder.on_page_load(on_page_load);
  // The extra commands move to the heap, so the handler's copies share them and task commands can
  // keep pointers into them.
  auto extra = std::make_shared<std::vector<Command>>(std::move(options.extra_commands));
  builder.invoke_handler([extra](host::AppHandle& app, host::Invocation& invocation) {
    // An invocation that fails the own-command check is rejected and reported as handled (true),
    // so no table is searched.
    if (auto allowed = app_config::check_own_command(invocation.origin); !allowed) {
      invocation.reply.reject(allowed.error());
      return true;
    }
    // The built-in table is searched first, so an extra command that shares a built-in name is
    // never reached.
    return dispatch(command_table(), app, invocation) || dispatch(*extra, app, invocation);
  });
  builder.path_overrides(std::move(options.paths));
  auto app = builder.build(std::move(context), app_config::kProductName);

  auto backend = make_backend();
  // The run's status becomes the process exit status through end_process.
  int status = app.run(*backend, on_run_event);
  host::end_process(status);
}

}  // namespace qep::desktop
