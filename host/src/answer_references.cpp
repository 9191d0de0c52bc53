#include "qep/host/answer_references.hpp"

#include <algorithm>
#include <utility>

#include "qep/base/sha256.hpp"

namespace qep::host {

std::optional<AnswerReferences::Call> AnswerReferences::read_only(
    const PageCall& call, const std::vector<std::string>& read_only_commands) {
  if (std::ranges::find(read_only_commands, call.cmd) == read_only_commands.end()) {
    return std::nullopt;
  }
  // The reader's records sort their keys: equal arguments give equal texts, as the page joins
  // them.
  return Call{base::sha256_digest(call.cmd + '\n' + call.args.dump()), call.earlier};
}

void AnswerReferences::answered(Call call, bool ok, const std::optional<std::string>& token) {
  if (!ok) return;
  if (token) {
    held_.insert_or_assign(*token, std::move(call));
    return;
  }
  std::erase_if(last_, [&](const Last& last) { return last.call == call.key; });
}

std::optional<AnswerReferences::Fetch> AnswerReferences::fetching(std::string_view token) {
  const auto found = held_.find(std::string(token));
  if (found == held_.end()) return std::nullopt;
  Call call = std::move(found->second);
  held_.erase(found);
  Fetch fetch{nullptr, call.key, std::string(token), load_};
  const auto last = std::ranges::find(last_, call.key, &Last::call);
  // Only the last answer the page was sent for this call may be the one it holds: an older one's
  // lists are no longer what the host's digests describe.
  if (!call.earlier.empty() && last != last_.end() && last->token == call.earlier) {
    fetch.earlier = last->digests;
  }
  return fetch;
}

void AnswerReferences::fetched(const Fetch& fetch, std::shared_ptr<const ItemDigests> digests) {
  if (fetch.load != load_ || !digests) return;
  std::erase_if(last_, [&](const Last& last) { return last.call == fetch.call; });
  if (last_.size() >= kCallsKept) last_.erase(last_.begin());
  last_.push_back(Last{fetch.call, fetch.token, std::move(digests)});
}

void AnswerReferences::forget() {
  held_.clear();
  last_.clear();
  ++load_;
}

}  // namespace qep::host
