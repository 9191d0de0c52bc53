// The body of a held answer on a main loop of the test's own, read as WebKit reads it:
// asynchronously, 8 KiB at a time.
#include "answer_body.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "qep/host/answer_lines.hpp"

namespace qep::host::gtk {
namespace {

// A main loop on a context of its own, the thread's default while it lives.
class Loop {
 public:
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

  void run() { g_main_loop_run(loop_); }
  void quit() { g_main_loop_quit(loop_); }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
};

struct Reading {
  Loop* loop;
  std::string bytes;
  bool failed = false;
  std::array<char, 8192> buffer{};
};

void read_more(GInputStream* stream, Reading* reading);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reading = static_cast<Reading*>(data);
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (got <= 0) {
    reading->failed = got < 0;
    reading->loop->quit();
    return;
  }
  reading->bytes.append(reading->buffer.data(), static_cast<std::size_t>(got));
  read_more(G_INPUT_STREAM(source), reading);
}

void read_more(GInputStream* stream, Reading* reading) {
  g_input_stream_read_async(stream, reading->buffer.data(), reading->buffer.size(),
                            G_PRIORITY_DEFAULT, nullptr, &on_read, reading);
}

std::string lines_of(const std::string& text) {
  const AnswerLines lines{std::string(text)};
  std::string out;
  for (std::size_t index = 0; index < lines.pieces(); ++index) out += lines.piece(index);
  return out;
}

TEST(AnswerBody, IsTheAnswersLinesHandedOverOnTheCallersLoopAfterTheCall) {
  std::string long_list = "{\"jobs\":[";
  for (int i = 0; i < 3000; ++i) {
    long_list += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"text\":\"" +
                 std::string(900, static_cast<char>('a' + i % 26)) + "\"}";
  }
  long_list += "],\"total\":3000}";
  const std::string texts[] = {"[1,2,3]", R"({"jobs":[],"total":0})", "\"text\"", long_list};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    Loop loop;
    bool returned = false;
    bool ready_after_return = false;
    std::thread::id ready_on;
    goffset body_bytes = -1;
    GInputStream* body = nullptr;
    make_answer_body(std::string(text), [&](GInputStream* stream, goffset bytes) {
      ready_after_return = returned;
      ready_on = std::this_thread::get_id();
      body_bytes = bytes;
      body = G_INPUT_STREAM(g_object_ref(stream));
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
    EXPECT_EQ(reading.bytes, lines_of(text));
    EXPECT_EQ(body_bytes, static_cast<goffset>(reading.bytes.size()));
  }
}

}  // namespace
}  // namespace qep::host::gtk
