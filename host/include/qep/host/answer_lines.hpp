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
//   already holds: those at places first, first + 1, ... of the same list (by name) of an earlier
//   answer to the same call (see ItemDigests). Only lines made with an earlier answer's digests
//   have them.
// - The last line is the number of lines before it. A body cut at a line break, or missing a
//   line, does not end with it, so the page can tell a whole answer from a cut one.
//
// Line breaks between tokens become spaces, so no line is cut in two however the text was spaced
// out. One inside a string (which valid JSON never holds there) stays and cuts its line, so the
// page refuses the answer as it refuses any raw control character in a string.
//
// An answer to a read-only call is answered again and again with mostly the same items: a run
// reloads ten thousand saved jobs after each one it saves. Of the last such answer the page
// fetched, the host keeps only its items' digests; the page names that answer with its next equal
// call while it holds its lists, and the new answer's lines then refer to the items it holds
// rather than send them again.
//
// Threads: made on a worker thread and handed to the main thread when done; from then on nothing
// changes it, so any thread may read it and let go of it (the body's pieces share it).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qep::host {

// All that is kept of an answer for a later one to refer to: the SHA-256 digest of each item's
// text, in order, per list by its name as the lines name it (null, or the member's key as
// written). 32 bytes an item, a third of a megabyte at ten thousand saved jobs.
struct ItemDigests {
  using Digest = std::array<unsigned char, 32>;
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
