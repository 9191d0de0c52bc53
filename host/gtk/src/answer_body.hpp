#pragma once
// The body of a held answer as the window serves it, made and let go of on GIO's thread pool.
// GIO alone (no WebKit), so that it can be tested on a main loop of its own.
#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "qep/host/answer_lines.hpp"

namespace qep::host::gtk {

// The lines of an answer to a read-only call take its items' digests, and refer to the items of
// `earlier` where it is set: the digests of the earlier answer that the page holds for that call.
struct ReadOnlyAnswer {
  std::shared_ptr<const ItemDigests> earlier;
};

// What `ready` gets: the body (a reference that stays the caller's) and its byte length, that of
// the lines, which is not the answer text's; for a read-only call's answer, its items' digests and
// how many of its items went as kept lines.
struct AnswerBody {
  GInputStream* body = nullptr;
  goffset bytes = 0;
  std::shared_ptr<const ItemDigests> digests;
  std::size_t kept_items = 0;
};
using AnswerBodyReady = std::move_only_function<void(const AnswerBody& body)>;

// Reads the structure of the answer `text` (AnswerLines), takes the digests of a read-only call's
// answer and builds the body, all on GIO's thread pool, never on the calling thread, then calls
// `ready` on the calling thread's main context with the lines as a memory stream: every byte is
// there before the first read, so a read only copies. The stream holds the lines (the text, or
// only the lines' bytes where most items went as kept lines) for as long as it lives, and lets go
// of them on the pool. `ready` is never called before this returns.
void make_answer_body(std::string text, std::optional<ReadOnlyAnswer> read_only,
                      AnswerBodyReady ready);

// Lets go of `held` (a held answer, its lines, or the answers of a page load that has gone) on
// GIO's thread pool, off the window's main thread, then tells the programs' allocator policy that
// a large answer's memory is free: freed memory is given back a while after the last one
// (freed_memory.hpp). Under that policy the free itself costs microseconds. Every answer the
// program holds is a large one there: kHeldAnswerBytes is base::kKeptAnswerBytes, since the
// give-back waits on made and freed being said of the same answers (test builds that hold smaller
// answers say it of those too).
void release_on_pool(std::shared_ptr<const void> held);
template <class T>
void release_on_pool(T&& held) {
  release_on_pool(std::shared_ptr<const void>(
      std::make_shared<const std::remove_cvref_t<T>>(std::forward<T>(held))));
}

}  // namespace qep::host::gtk
