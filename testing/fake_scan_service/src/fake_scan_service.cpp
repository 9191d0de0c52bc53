/*
 * Implements the fake scan service on a cpp-httplib server, plain or over TLS with a key and
 * certificate written to a temporary folder, run by listen_after_bind on a thread of its own.
 * Every method on every path goes to State::handle, which records the request, takes the scripted
 * answer for its method and path, then may wait for release_held(), wait out a delay, or send part
 * of the body and stall. Scripts, records, counts and the stopping and released flags are all
 * guarded by one mutex; one condition variable wakes waiting answers on stop or release. The
 * constructor waits until the server runs so that stop() takes effect, and the destructor stops
 * before removing the certificate folder.
 */
#include "qep/testing/fake_scan_service.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qep::testing {

namespace {

// Folds ASCII letters only, so "Content-Type" matches "content-type"; other bytes must be equal,
// and names of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

using Key = std::pair<std::string, std::string>;  // method, path

// A stall never outlives this, so a forgotten fake cannot hang a test run for ever.
constexpr auto kLongestStall = std::chrono::seconds(120);

// Writes a fresh key and a certificate for 127.0.0.1 signed with that key; false when any step
// fails.
bool write_self_signed(const std::string& certificate, const std::string& key_file) {
  // The key and certificate are owned here, so every early return frees them.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version value 2 is X.509 v3, which the extensions below need; the certificate is valid from an
  // hour before now to a day after, and issuer equal to subject makes it self-signed.
  bool ok = X509_set_version(cert.get(), 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1;
  // The certificate is both issuer and subject of its own extensions.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    // Once a step has failed no further extension is built; freeing the null extension is a no-op.
    X509_EXTENSION* extension = ok ? X509V3_EXT_conf_nid(nullptr, &context, nid, value) : nullptr;
    ok = extension != nullptr && X509_add_ext(cert.get(), extension, -1) == 1;
    X509_EXTENSION_free(extension);
  }
  // Signing comes last: every field and extension must be in place before it.
  ok = ok && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return false;
  // Succeeds only when the file opens and the PEM writer returns 1; the file is closed when the
  // lambda returns.
  auto write = [&](const std::string& path, auto&& body) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    return file != nullptr && body(file.get()) == 1;
  };
  return write(certificate, [&](FILE* f) { return PEM_write_X509(f, cert.get()); }) &&
         write(key_file, [&](FILE* f) {
           return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
         });
}

}  // namespace

// All other fields keep their defaults: JSON content type, no delay, no hold, no stall.
ScriptedAnswer ScriptedAnswer::json(int status, std::string body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// server, scheme, tls_folder, certificate and port are set by the constructor before the serving
// thread starts; everything from mutex on is read and written only under mutex.
struct FakeScanService::State {
  std::unique_ptr<httplib::Server> server;
  std::string scheme = "http";
  std::string tls_folder;  // holds the certificate and its key; removed at the end
  std::string certificate;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable released;  // wakes delayed and stalled answers on stop
  bool stopping = false;
  std::map<Key, std::deque<ScriptedAnswer>> queues;
  std::map<Key, ScriptedAnswer> defaults;
  std::vector<RecordedRequest> requests;
  std::map<Key, std::size_t> in_flight;
  std::map<Key, std::size_t> most_in_flight;
  bool released_held = false;

  // A queued answer is removed and used once; a default is copied and serves again. An empty queue
  // falls through to the default.
  [[nodiscard]] std::optional<ScriptedAnswer> take(const std::string& method,
                                                   const std::string& path) {
    std::lock_guard lock(mutex);
    Key key{method, path};
    if (auto q = queues.find(key); q != queues.end() && !q->second.empty()) {
      ScriptedAnswer answer = std::move(q->second.front());
      q->second.pop_front();
      return answer;
    }
    if (auto d = defaults.find(key); d != defaults.end()) return d->second;
    return std::nullopt;
  }

  // Waits up to `duration`; false when the service is stopping.
  bool wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // wait_for returns true only if stopping became true, so this answers false on stop (at once
    // if already stopping) and true once the full duration has passed.
    return !released.wait_for(lock, duration, [&] { return stopping; });
  }

  // Counts one request in flight for as long as it lives.
  struct InFlight {
    State& state;
    Key key;
    // Three requests to one key at once push its most_in_flight to 3; the destructor runs on every
    // return from handle, 404 and 503 included.
    InFlight(State& s, Key k) : state(s), key(std::move(k)) {
      std::lock_guard lock(state.mutex);
      const std::size_t now = ++state.in_flight[key];
      state.most_in_flight[key] = std::max(state.most_in_flight[key], now);
    }
    ~InFlight() {
      std::lock_guard lock(state.mutex);
      --state.in_flight[key];
    }
  };

  // Waits for release_held(); false when the service is stopping.
  bool wait_for_release() {
    std::unique_lock lock(mutex);
    // After kLongestStall without a release the answer is sent anyway; only a stop turns it into
    // false.
    released.wait_for(lock, kLongestStall, [&] { return stopping || released_held; });
    return !stopping;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Counted before waiting, so a held or delayed request shows in in_flight.
    InFlight counted(*this, Key{req.method, req.path});
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    // Falls back to the path when the server gives no raw target.
    record.target = req.target.empty() ? req.path : req.target;
    for (const auto& [name, value] : req.headers) record.headers.emplace_back(name, value);
    record.body = req.body;
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(record));
    }

    std::optional<ScriptedAnswer> scripted = take(req.method, req.path);
    if (!scripted) {
      res.status = 404;
      return;
    }
    ScriptedAnswer answer = std::move(*scripted);
    // A hold is waited out before the delay; a stop during either answers 503 instead of the
    // script.
    if (answer.held && !wait_for_release()) {
      res.status = 503;
      return;
    }
    if (answer.delay.count() > 0 && !wait(answer.delay)) {
      res.status = 503;
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.stall_after) {
      // Only a 204 with an empty body gets no body and no content type.
      if (!answer.body.empty() || answer.status != 204) {
        res.set_content(answer.body, answer.content_type.c_str());
      }
      return;
    }
    // stall_after beyond the body is clamped; with a 10-byte body and stall_after 4, bytes 0 to 3
    // are written, the call at offset 4 stalls, and Content-Length still says 10.
    const std::size_t sent_before_stall = std::min(*answer.stall_after, answer.body.size());
    // Shared so that the provider, called after handle returns, still owns the body.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(
        body->size(), answer.content_type.c_str(),
        [this, body, sent_before_stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < sent_before_stall) {
            return sink.write(body->data() + offset, sent_before_stall - offset);
          }
          // Stall: keep the connection open without sending more, then give up.
          auto deadline = std::chrono::steady_clock::now() + kLongestStall;
          while (std::chrono::steady_clock::now() < deadline && sink.is_writable()) {
            if (!wait(std::chrono::milliseconds(50))) break;
          }
          // Returning false ends the response, leaving the client with a short body.
          return false;
        });
  }
};

FakeScanService::FakeScanService(Transport transport) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  if (transport == Transport::tls_self_signed) {
    // mkdtemp replaces the XXXXXX in place, so pattern then names the created folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "qep-tls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("fake scan service: no folder for the certificate");
    }
    s->tls_folder = pattern;
    s->certificate = s->tls_folder + "/certificate.pem";
    const std::string key = s->tls_folder + "/key.pem";
    if (!write_self_signed(s->certificate, key)) {
      throw std::runtime_error("fake scan service: could not make a certificate");
    }
    s->server = std::make_unique<httplib::SSLServer>(s->certificate.c_str(), key.c_str());
    s->scheme = "https";
  } else {
    s->server = std::make_unique<httplib::Server>();
  }
  if (!s->server->is_valid()) throw std::runtime_error("fake scan service: server not usable");
  // The raw State pointer stays valid for every handler call: stop() joins the serving thread
  // before state_ can be destroyed.
  auto handler = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  s->server->Get(R"(.*)", handler);
  s->server->Post(R"(.*)", handler);
  s->server->Put(R"(.*)", handler);
  s->server->Patch(R"(.*)", handler);
  s->server->Delete(R"(.*)", handler);
  s->server->Options(R"(.*)", handler);
  // Each connection serves one request and is then closed.
  s->server->set_keep_alive_max_count(1);

  // Binding fails with a port of zero or less.
  s->port = s->server->bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("fake scan service: could not bind 127.0.0.1");
  s->thread = std::thread([s] { s->server->listen_after_bind(); });
  // stop() before the server runs is lost, so wait until it does.
  while (!s->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stops first so no handler runs while the certificate folder is removed; removal errors are
// ignored.
FakeScanService::~FakeScanService() {
  stop();
  if (!state_->tls_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(state_->tls_folder, ignored);
  }
}

void FakeScanService::stop() {
  // A second call, or one after a failed construction, finds no joinable thread and returns.
  if (!state_ || !state_->thread.joinable()) return;
  {
    // Set under the mutex before notifying, so a waiter cannot check the flag and miss the
    // wake-up.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->released.notify_all();
  // Server stop ends listen_after_bind, and the join waits for the serving thread to finish.
  state_->server->stop();
  state_->thread.join();
}

std::uint16_t FakeScanService::port() const {
  return static_cast<std::uint16_t>(state_->port);
}

std::string FakeScanService::url(std::string_view path) const {
  return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

const std::string& FakeScanService::certificate_path() const {
  return state_->certificate;
}

void FakeScanService::enqueue(std::string_view method, std::string_view path,
                              ScriptedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->queues[Key{std::string(method), std::string(path)}].push_back(std::move(answer));
}

void FakeScanService::set_default(std::string_view method, std::string_view path,
                                  ScriptedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->defaults[Key{std::string(method), std::string(path)}] = std::move(answer);
}

std::vector<RecordedRequest> FakeScanService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeScanService::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

std::size_t FakeScanService::in_flight(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->in_flight.find(Key{std::string(method), std::string(path)});
  return found == state_->in_flight.end() ? 0 : found->second;
}

std::size_t FakeScanService::most_in_flight(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->most_in_flight.find(Key{std::string(method), std::string(path)});
  return found == state_->most_in_flight.end() ? 0 : found->second;
}

// The flag stays set, so answers held later pass straight through until reset().
void FakeScanService::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released_held = true;
  }
  state_->released.notify_all();
}

// in_flight is kept because live InFlight objects still decrement it; stopping is left as it is.
void FakeScanService::reset() {
  std::lock_guard lock(state_->mutex);
  state_->queues.clear();
  state_->defaults.clear();
  state_->requests.clear();
  state_->most_in_flight.clear();
  state_->released_held = false;
}

}  // namespace qep::testing
