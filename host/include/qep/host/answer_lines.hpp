#pragma once
// A held answer as the page fetches it (see held_answers.hpp): lines, each ended by a line break.
// The page parses each line as it arrives, a few hundred kilobytes at a time, rather than the
// whole text once its last byte is in.
//
// - The first line is the answer's value with its lists emptied: the value itself when it is a
//   list, else each list a record holds as a member. Every member stays, as written and in its
//   place, so the line reads as the text does (a repeated key's last value wins).
// - Every further line but the last is a JSON list: the name of a list (null for the value
//   itself, else the member's key as written), then the next items of that list. A record's list
//   has lines only when its key does not come again later in the record: the value under a
//   repeated key is the last one. The page never sees the items of a list so replaced, so they
//   are checked here, and where they are no JSON the text goes as one line, as below.
// - A line {"kept":[name,first,count]} stands for `count` items of the list `name` that the page
//   already holds: those at places first, first + 1, ... of the list of the same name (as written)
//   of the earlier answer the call named (see "Reference answers" below).
// - The last line is the number of lines before it. A body cut at a line break, or missing a
//   line, does not end with it, so the page can tell a whole answer from a cut one.
//
// Line breaks between tokens become spaces, so no line is cut in two however the text was spaced
// out. One inside a string (which valid JSON never holds there) stays and cuts its line, so the
// page refuses the answer as it refuses any raw control character in a string.
//
// Reference answers
//
// The one statement of how an answer refers to items the page holds; the host's and the page's
// files point here. An answer to a read-only call (Config::read_only_commands) is answered again
// and again with mostly the same items: a run reloads ten thousand saved jobs after each one it
// saves. Its lines then refer to the items the page holds rather than send them again.
//
// - The call. The same call is the same read-only command with equal arguments (every record's
//   keys in order). A read-only call may name `earlier`: the token of the last large answer the
//   page read to the same call (the last part of the address it fetched it from; PageCall).
//   Another command's call may name one too, to no effect.
// - When the host refers. The answer now fetched is an ok large answer to a read-only call of the
//   page load now shown; the call named `earlier`; `earlier` is the token of the last answer to
//   the same call that this page load was served (lines made for it); and the host still keeps
//   that answer's digests (it keeps those of the last AnswerReferences::kCallsKept calls fetched,
//   and only for the page load now shown). Then each run of the answer's items whose digests
//   equal those of consecutive items of the earlier answer's list of the same name goes as one
//   kept line. Else every item goes as it stands. Either way the host keeps the new answer's
//   digests, in place of the call's earlier ones: only digests, never the answer's text.
// - What the page must do. Name a token only while it holds every list of that answer, as it got
//   them; hold them until the answer to the call that names it is in (read or refused); never
//   change an answer it was given, for a kept line stands for the very items it holds; and refuse
//   an answer with a kept line it cannot fill (no list of that name in the answer named, places
//   past its end), as it refuses a cut one. It reads a small answer (sent inline, no token) as
//   naming nothing: a later call names no token until a large answer to it is read.
// - Failures, each safe because the host then sends items, not references:
//   - a failure (an error answer) is neither referred to nor refers: the call's last answer stays
//     what it was, and so does the token the page holds;
//   - an ok answer sent inline: the page holds no list of the call any more; the host drops the
//     call's digests;
//   - a token that is not the last one served to the same call (an older answer of it, another
//     call's answer, an unknown or malformed token), or whose digests were dropped: no reference;
//   - an answer the page cannot read (cut, unreadable, a kept line it cannot fill): the page keeps
//     the token it held, which is no longer the host's last for the call: no reference next time;
//   - a new page load (a reload, a web process that died) forgets every token and digest, those
//     of lines still being made included: the new page holds nothing;
//   - the page no longer holding every list of the answer it would name: it names none.
//
// Threads: made on a worker thread and handed to the main thread when done; from then on nothing
// changes it, so any thread may read it and let go of it (the body's pieces share it).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qep/base/sha256.hpp"

namespace qep::host {

// All that is kept of an answer for a later one to refer to: the SHA-256 digest of each item's
// text, in order, per list by its name as the lines name it (null, or the member's key as
// written). 32 bytes an item, a third of a megabyte at ten thousand saved jobs.
struct ItemDigests {
  using Digest = base::Sha256Digest;
  std::vector<std::pair<std::string, std::vector<Digest>>> lists;
};

class AnswerLines {
 public:
  // Bytes of item text on one line, about: few enough to parse within a frame.
  static constexpr std::size_t kLineItemBytes = 256 * 1024;

  // Reads the structure of `json_text` (valid JSON), in one pass: about 20 ms per 50 MB. A text
  // that is not a list or record, or not valid JSON, goes as one line before the last, after a
  // space: the engine decodes a line as UTF-8, which drops a byte order mark at its very start,
  // and JSON.parse refuses a text that starts with one.
  explicit AnswerLines(std::string json_text);
  // The lines of an answer to a read-only call: `digests` gets those of its items, and where
  // `earlier` holds those of the answer the page holds for the same call, an item of a list whose
  // digest is that of an item of the earlier list of the same name goes as a kept line
  // ("Reference answers" above).
  AnswerLines(std::string json_text, const ItemDigests* earlier, ItemDigests& digests);

  // The lines are pieces of the answer's own text (the items, as they stand in it) between short
  // pieces of their own, never a copy of the whole: piece(i) in order makes the lines. Where the
  // lines are under half the text (most items went as kept lines), they are one piece of their
  // own and the text is gone.
  std::size_t pieces() const { return pieces_.size(); }
  std::string_view piece(std::size_t index) const;
  // The byte length of all pieces, so of the lines: the body the page fetches.
  std::size_t bytes() const { return bytes_; }
  // Items that went in kept lines.
  std::size_t kept_items() const { return kept_items_; }
  // The bytes it holds: the answer's text and its own pieces; only its lines' where they are
  // under half the text.
  std::size_t held_bytes() const;

 private:
  // Its own text, or `bytes` bytes of the answer's text from `start`.
  struct Piece {
    std::string own;
    std::size_t start = 0;
    std::size_t bytes = 0;
  };
  AnswerLines(std::string json_text, const ItemDigests* earlier, ItemDigests* digests);
  void add(std::string own);
  void add(std::size_t start, std::size_t bytes);

  std::string text_;
  std::vector<Piece> pieces_;
  std::size_t bytes_ = 0;
  std::size_t kept_items_ = 0;
};

}  // namespace qep::host
