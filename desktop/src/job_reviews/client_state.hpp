#pragma once
// State that every copy of a moved client shares: the retry-delay map, the clock and the
// time-out of the requests that wait for the service's work.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "job_reviews/scan_client.hpp"

namespace qep::job_reviews {

struct ScanApiClient::Shared {
  // Taken for one insertion or one lookup, never across a request or a wait.
  mutable std::mutex delays_mutex;
  std::unordered_map<std::string, Delay> delays;
  std::atomic<base::Clock*> clock{&base::system_clock()};
  std::atomic<std::chrono::milliseconds::rep> request_timeout_ms{
      std::chrono::milliseconds(kRequestTimeout).count()};
};

}  // namespace qep::job_reviews
