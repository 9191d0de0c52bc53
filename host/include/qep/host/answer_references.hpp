#pragma once
// The host's half of reference answers (answer_lines.hpp, "Reference answers"), for one window:
// which answer a read-only call's new answer may refer to, and the digests kept for that.
//
// Threads: no lock; the window's main thread alone uses it, like HeldAnswers beside it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qep/base/sha256.hpp"
#include "qep/host/answer_lines.hpp"
#include "qep/host/invocation.hpp"

namespace qep::host {

class AnswerReferences {
 public:
  // Calls whose last fetched answer's digests are kept per page load; the least recently fetched
  // goes first. The page repeats a few calls: the saved jobs, and the reviews of the profile
  // shown, and of one or two it switches between. Each costs 32 bytes an item (a third of a
  // megabyte at ten thousand saved jobs), and calls with ever new arguments (another credential,
  // profile after profile) would otherwise add one each for as long as the page lives.
  static constexpr std::size_t kCallsKept = 4;

  // A read-only call as the host tells equal ones apart, and the token it names.
  struct Call {
    // The SHA-256 digest of the command and its arguments (every record's keys in order), so
    // that nothing of the arguments (a credential among them) stays here past the call.
    base::Sha256Digest key{};
    // The token of the earlier answer the page names; empty when it names none.
    std::string earlier;
  };

  // What fetching a read-only call's held answer needs: the digests of the earlier answer its
  // lines may refer to (none: the answer goes whole), and what fetched() records.
  struct Fetch {
    std::shared_ptr<const ItemDigests> earlier;
    base::Sha256Digest call{};
    std::string token;
    std::uint64_t load = 0;
  };

  // The call, when `read_only_commands` names its command; nothing for any other call, whose
  // answers neither refer nor are referred to (whatever `earlier` it names).
  [[nodiscard]] static std::optional<Call> read_only(
      const PageCall& call, const std::vector<std::string>& read_only_commands);

  // The answer to `call`: held under `token` when large, else (no token) sent inline. Only an ok
  // large answer may be referred to later; an inline ok answer leaves the page nothing to name,
  // so the call's digests go; a failure changes nothing.
  void answered(Call call, bool ok, const std::optional<std::string>& token);

  // The page fetches the held answer `token`: nothing when it is no read-only call's ok answer;
  // else what its lines need, with the earlier digests only when the call named the token of the
  // last answer to it whose lines were made for this page load. Once only per token.
  [[nodiscard]] std::optional<Fetch> fetching(std::string_view token);

  // The lines of `fetch`'s answer were made, with `digests`: it is now the call's last answer,
  // unless a new page load came meanwhile.
  void fetched(const Fetch& fetch, std::shared_ptr<const ItemDigests> digests);

  // A new page load: its page holds nothing.
  void forget();

  // Calls whose digests are kept, and held answers that may be referred to once fetched.
  [[nodiscard]] std::size_t calls_kept() const { return last_.size(); }
  [[nodiscard]] std::size_t answers_waiting() const { return held_.size(); }

 private:
  struct Last {
    base::Sha256Digest call{};
    std::string token;
    std::shared_ptr<const ItemDigests> digests;
  };

  std::unordered_map<std::string, Call> held_;
  // Least recently fetched first.
  std::vector<Last> last_;
  std::uint64_t load_ = 0;
};

}  // namespace qep::host
