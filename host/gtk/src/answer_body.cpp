#include "answer_body.hpp"

#include <memory>
#include <utility>

namespace qep::host::gtk {
namespace {

struct Making {
  std::string text;
  std::optional<ReadOnlyAnswer> read_only;
  AnswerBodyReady ready;
  std::shared_ptr<const AnswerLines> lines;
  std::shared_ptr<const ItemDigests> digests;
};

void read_structure(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* making = static_cast<Making*>(data);
  if (making->read_only) {
    auto digests = std::make_shared<ItemDigests>();
    making->lines = std::make_shared<const AnswerLines>(std::move(making->text),
                                                        making->read_only->earlier.get(), *digests);
    making->digests = std::move(digests);
    // The earlier digests are of no more use: the caller keeps them only while they are its last.
    making->read_only.reset();
  } else {
    making->lines = std::make_shared<const AnswerLines>(std::move(making->text));
  }
  g_task_return_boolean(task, TRUE);
}

void hand_over(GObject*, GAsyncResult* result, gpointer) {
  auto* making = static_cast<Making*>(g_task_get_task_data(G_TASK(result)));
  const auto& lines = making->lines;
  GInputStream* body = g_memory_input_stream_new();
  for (std::size_t index = 0; index < lines->pieces(); ++index) {
    const std::string_view piece = lines->piece(index);
    // Each piece holds the lines, and so the answer's text, until the stream lets it go.
    GBytes* bytes = g_bytes_new_with_free_func(
        piece.data(), piece.size(),
        +[](gpointer held) { delete static_cast<std::shared_ptr<const AnswerLines>*>(held); },
        new std::shared_ptr<const AnswerLines>(lines));
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(body), bytes);
    g_bytes_unref(bytes);
  }
  making->ready(AnswerBody{body, static_cast<goffset>(lines->bytes()), std::move(making->digests),
                           lines->kept_items()});
  g_object_unref(body);
}

}  // namespace

void make_answer_body(std::string text, std::optional<ReadOnlyAnswer> read_only,
                      AnswerBodyReady ready) {
  // Without a source object the callback runs on the caller's thread-default main context.
  GTask* task = g_task_new(nullptr, nullptr, &hand_over, nullptr);
  g_task_set_task_data(
      task, new Making{std::move(text), std::move(read_only), std::move(ready), nullptr, nullptr},
      +[](gpointer data) { delete static_cast<Making*>(data); });
  g_task_run_in_thread(task, &read_structure);
  g_object_unref(task);
}

}  // namespace qep::host::gtk
