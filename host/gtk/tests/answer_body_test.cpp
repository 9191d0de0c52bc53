// The body of a held answer on a main loop of the test's own, read as WebKit reads it:
// asynchronously, 8 KiB at a time.
#include "answer_body.hpp"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "qep/host/answer_lines.hpp"

namespace qep::host::gtk {
namespace {

// A main loop on a context of its own, the thread's default while it lives.
class Loop {
 public:
  // The context becomes the thread default, so async reads and make_answer_body's handover are
  // dispatched to this loop on this thread; the destructor pops it before releasing, in reverse
  // order.
  Loop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    g_main_context_push_thread_default(context_);
  }
  ~Loop() {
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Blocks until quit() is called from a callback on this loop.
  void run() { g_main_loop_run(loop_); }
  void quit() { g_main_loop_quit(loop_); }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
};

// One 8192-byte buffer is reused for every read, the 8 KiB per read that WebKit uses.
struct Reading {
  Loop* loop;
  std::string bytes;
  bool failed = false;
  std::array<char, 8192> buffer{};
};

// Declared ahead because on_read and read_more call each other.
void read_more(GInputStream* stream, Reading* reading);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reading = static_cast<Reading*>(data);
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  // Zero is end of stream and negative is an error; either ends the loop, and only a negative
  // count marks a failure.
  if (got <= 0) {
    reading->failed = got < 0;
    reading->loop->quit();
    return;
  }
  reading->bytes.append(reading->buffer.data(), static_cast<std::size_t>(got));
  // The next read starts only after this one finished, so reads never overlap.
  read_more(G_INPUT_STREAM(source), reading);
}

void read_more(GInputStream* stream, Reading* reading) {
  g_input_stream_read_async(stream, reading->buffer.data(), reading->buffer.size(),
                            G_PRIORITY_DEFAULT, nullptr, &on_read, reading);
}

// The lines' pieces end to end: the exact bytes the body should stream.
std::string joined(const AnswerLines& lines) {
  std::string out;
  for (std::size_t index = 0; index < lines.pieces(); ++index) out += lines.piece(index);
  return out;
}

// A read-only call's answer also gives its items' digests, and refers to the earlier answer's.
TEST(AnswerBody, IsTheAnswersLinesHandedOverOnTheCallersLoopAfterTheCall) {
  // 3000 jobs with 900-character texts whose letter cycles with the index; only job 1500 takes
  // `changed`. list('z') and list('a') differ only in that job, so 2999 of 3000 items match the
  // earlier digests.
  const auto list = [](char changed) {
    std::string text = "{\"jobs\":[";
    for (int i = 0; i < 3000; ++i) {
      text += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"text\":\"" +
              std::string(900, i == 1500 ? changed : static_cast<char>('a' + i % 26)) + "\"}";
    }
    return text + "],\"total\":3000}";
  };
  const std::string long_list = list('a');
  ItemDigests long_digests;
  // Built with no earlier answer, this fills long_digests, which later serves as the earlier
  // answer for list('z').
  const AnswerLines long_lines{std::string(long_list), nullptr, long_digests};
  const auto earlier = std::make_shared<const ItemDigests>(long_digests);
  struct Case {
    std::string text;
    std::optional<ReadOnlyAnswer> read_only;
    std::size_t kept_items = 0;
  };
  const Case cases[] = {
      {"[1,2,3]", std::nullopt},     {R"({"jobs":[],"total":0})", std::nullopt},
      {"\"text\"", std::nullopt},    {long_list, std::nullopt},
      {long_list, ReadOnlyAnswer{}}, {list('z'), ReadOnlyAnswer{earlier}, 2999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Loop loop;
    // `returned` turns true only after make_answer_body returns, so a callback that copies true
    // shows it ran later, from the loop.
    bool returned = false;
    bool ready_after_return = false;
    std::thread::id ready_on;
    goffset body_bytes = -1;
    GInputStream* body = nullptr;
    std::shared_ptr<const ItemDigests> digests;
    std::size_t kept_items = 0;
    make_answer_body(std::string(c.text), c.read_only, [&](const AnswerBody& made) {
      ready_after_return = returned;
      ready_on = std::this_thread::get_id();
      body_bytes = made.bytes;
      // The extra reference keeps the stream alive past the callback for the read that follows.
      body = G_INPUT_STREAM(g_object_ref(made.body));
      digests = made.digests;
      kept_items = made.kept_items;
      loop.quit();
    });
    returned = true;
    loop.run();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(ready_after_return);
    EXPECT_EQ(ready_on, std::this_thread::get_id());
    // Read once everything but the stream has let go of the answer: it holds the text.
    Reading reading{&loop, {}};
    read_more(body, &reading);
    loop.run();
    g_object_unref(body);
    EXPECT_FALSE(reading.failed);
    ItemDigests expected_digests;
    const std::string expected =
        c.read_only
            ? joined(AnswerLines{std::string(c.text), c.read_only->earlier.get(), expected_digests})
            : joined(AnswerLines{std::string(c.text)});
    EXPECT_EQ(reading.bytes, expected);
    // The size handed to WebKit must equal the streamed length, or the response would be cut short
    // or wait for missing bytes.
    EXPECT_EQ(body_bytes, static_cast<goffset>(reading.bytes.size()));
    EXPECT_EQ(kept_items, c.kept_items);
    // Digests come back exactly when the call was read-only.
    ASSERT_EQ(digests != nullptr, c.read_only.has_value());
    if (digests) {
      EXPECT_EQ(digests->lists, expected_digests.lists);
    }
  }
  // The shared earlier digests hold one list of 3000 items, and collecting them left the lines
  // unchanged.
  EXPECT_EQ(long_digests.lists.size(), 1u);
  EXPECT_EQ(long_digests.lists.at(0).second.size(), 3000u);
  EXPECT_EQ(joined(long_lines), joined(AnswerLines{std::string(long_list)}));
}

// What the window's main thread lets go of (an answer's text, its lines) is freed on the pool.
TEST(AnswerBody, ReleasedValuesAreFreedOffTheCallingThread) {
  struct Tracked {
    // Copies are deleted, so exactly one destructor sets the promise; a second set_value would
    // throw.
    explicit Tracked(std::promise<std::thread::id>* on) : freed(on) {}
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { freed->set_value(std::this_thread::get_id()); }
    std::promise<std::thread::id>* freed;
  };
  std::promise<std::thread::id> freed;
  auto on = freed.get_future();
  release_on_pool(std::unique_ptr<Tracked>(new Tracked(&freed)));
  // Blocks until the value is destroyed, then checks that this happened on a thread other than the
  // caller's.
  EXPECT_NE(on.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace qep::host::gtk
