#pragma once
// State that every copy of a moved client shares: the retry-delay map and the clock.
#include <atomic>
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
};

}  // namespace qep::job_reviews
