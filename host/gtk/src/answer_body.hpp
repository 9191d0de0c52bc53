#pragma once
// The body of a held answer as the window serves it. GIO alone (no WebKit), so that it can be
// tested on a main loop of its own.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace qep::host::gtk {

// Gets the body (a reference that stays the caller's) and its byte length: that of the lines,
// which is not the answer text's.
using AnswerBodyReady = std::move_only_function<void(GInputStream* body, goffset body_bytes)>;

// Reads the structure of the answer `text` (AnswerLines) on GIO's thread pool, never on the
// calling thread, then calls `ready` on the calling thread's main context with the lines as a
// memory stream: every byte is there before the first read, so a read only copies. The stream
// holds the text for as long as it lives. `ready` is never called before this returns.
void make_answer_body(std::string text, AnswerBodyReady ready);

}  // namespace qep::host::gtk
