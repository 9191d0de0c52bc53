/*
 * Builds the application context on a thread with an 8 MiB stack, and ends the process without
 * running normal teardown.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "qep/base/guarded.hpp"
#include "qep/base/result.hpp"
#include "qep/host/app.hpp"

namespace qep::host {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::string_view kContextFailed = "failed to create the application context";

struct ContextJob {
  const std::function<Result<Context>()>* make;
  Result<Context> result = std::unexpected(std::string());
};

// Any exception from the factory is turned into an error result, because one escaping a pthread
// start routine would end the program.
void* run_context_job(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->result = (*job->make)();
  } catch (...) {
    // The exception's own words are the failure's report.
    job->result = std::unexpected(base::current_exception_text());
  }
  return nullptr;
}

}  // namespace

Context build_context_on_thread(const std::function<Result<Context>()>& make) {
  ContextJob job{&make};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attributes, &run_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // Joining makes the call synchronous, and job lives on this stack, so it must outlive the
  // thread.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::cerr << job.result.error() << '\n';
    fatal(kContextFailed);
  }
  return std::move(*job.result);
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, so the streams are flushed by hand first.
  std::_Exit(status);
}

void fatal(std::string_view message) {
  std::cout.flush();
  std::cerr << message << '\n';
  // Every fatal stop in this file exits with status 101.
  end_process(101);
}

}  // namespace qep::host
