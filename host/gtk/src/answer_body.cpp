#include "answer_body.hpp"

#include <memory>
#include <utility>

#include "qep/base/freed_memory.hpp"

namespace qep::host::gtk {
namespace {

struct Making {
  std::string text;
  std::optional<ReadOnlyAnswer> read_only;
  AnswerBodyReady ready;
  GInputStream* body = nullptr;
  goffset bytes = 0;
  std::shared_ptr<const ItemDigests> digests;
  std::size_t kept_items = 0;

  Making(std::string answer, std::optional<ReadOnlyAnswer> read, AnswerBodyReady done)
      : text(std::move(answer)), read_only(std::move(read)), ready(std::move(done)) {}
  Making(const Making&) = delete;
  Making& operator=(const Making&) = delete;
  ~Making() {
    if (body != nullptr) g_object_unref(body);
  }
};

// The body's pieces share the lines; the last to go lets go of them on the pool.
using SharedLines = std::shared_ptr<const AnswerLines>;

GInputStream* body_of(const SharedLines& lines) {
  GInputStream* body = g_memory_input_stream_new();
  for (std::size_t index = 0; index < lines->pieces(); ++index) {
    const std::string_view piece = lines->piece(index);
    GBytes* bytes = g_bytes_new_with_free_func(
        piece.data(), piece.size(), +[](gpointer held) { delete static_cast<SharedLines*>(held); },
        new SharedLines(lines));
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(body), bytes);
    g_bytes_unref(bytes);
  }
  return body;
}

void make_body(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* making = static_cast<Making*>(data);
  const auto release = [](const AnswerLines* lines) {
    release_on_pool(std::unique_ptr<const AnswerLines>(lines));
  };
  SharedLines lines;
  if (making->read_only) {
    auto digests = std::make_shared<ItemDigests>();
    lines = SharedLines(
        new AnswerLines(std::move(making->text), making->read_only->earlier.get(), *digests),
        release);
    making->digests = std::move(digests);
    // The earlier digests are of no more use: the caller keeps them only while they are its last.
    making->read_only.reset();
  } else {
    lines = SharedLines(new AnswerLines(std::move(making->text)), release);
  }
  making->body = body_of(lines);
  making->bytes = static_cast<goffset>(lines->bytes());
  making->kept_items = lines->kept_items();
  g_task_return_boolean(task, TRUE);
}

void hand_over(GObject*, GAsyncResult* result, gpointer) {
  auto* making = static_cast<Making*>(g_task_get_task_data(G_TASK(result)));
  making->ready(
      AnswerBody{making->body, making->bytes, std::move(making->digests), making->kept_items});
}

}  // namespace

void make_answer_body(std::string text, std::optional<ReadOnlyAnswer> read_only,
                      AnswerBodyReady ready) {
  // Without a source object the callback runs on the caller's thread-default main context.
  GTask* task = g_task_new(nullptr, nullptr, &hand_over, nullptr);
  g_task_set_task_data(
      task, new Making(std::move(text), std::move(read_only), std::move(ready)),
      +[](gpointer data) { delete static_cast<Making*>(data); });
  g_task_run_in_thread(task, &make_body);
  g_object_unref(task);
}

void release_on_pool(std::shared_ptr<const void> held) {
  // Nothing comes back: the empty callback only ends the task, on the caller's main context.
  GTask* task = g_task_new(
      nullptr, nullptr, +[](GObject*, GAsyncResult*, gpointer) {}, nullptr);
  g_task_set_task_data(task, new std::shared_ptr<const void>(std::move(held)), nullptr);
  g_task_run_in_thread(
      task, +[](GTask* running, gpointer, gpointer data, GCancellable*) {
        delete static_cast<std::shared_ptr<const void>*>(data);
        base::large_answer_freed();
        g_task_return_boolean(running, TRUE);
      });
  g_object_unref(task);
}

}  // namespace qep::host::gtk
