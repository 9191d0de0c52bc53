// The qep:// scheme: the page's own files from the embedded assets, and the large answers held
// for it, each fetched once by its token.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "answer_body.hpp"
#include "gtk_backend.hpp"
#include "qep/host/app.hpp"

namespace qep::host::gtk {
namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const OwnedError error(
      g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path != nullptr ? path : ""));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 body_bytes,
                        const char* content_type) {
  const ObjectRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream, body_bytes));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type) {
  const ObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  finish_with_stream(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes)),
                     content_type);
}

}  // namespace

void GtkBackend::register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, &GtkBackend::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Module scripts with "crossorigin" load only from a secure, CORS-enabled scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::string_view(path).starts_with(kAnswerPath)) {
    self->serve_answer(request,
                       std::string_view(path).substr(std::string_view(kAnswerPath).size()));
    return;
  }
  const auto& lookup = self->host_->context().assets;
  std::optional<Asset> asset;
  if (lookup && path != nullptr) asset = lookup(path);
  if (!asset) {
    finish_not_found(request);
    return;
  }
  // The lookup's bytes live only until its next call: copy them for the response.
  const BytesRef bytes(g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  finish_with(request, bytes.get(), asset->mime_type.c_str());
}

void GtkBackend::serve_answer(WebKitURISchemeRequest* request, std::string_view token) {
  // Only the page of the window that was answered can take the answer, and only once.
  Window* window = find(webkit_uri_scheme_request_get_web_view(request));
  std::optional<std::string> text;
  if (window != nullptr) text = window->answers.take(token);
  if (!text) {
    finish_not_found(request);
    return;
  }
  // A read-only call's answer may refer to the items of the earlier answer it names
  // (answer_lines.hpp, "Reference answers").
  auto fetch = window->references.fetching(token);
  std::optional<ReadOnlyAnswer> read_only;
  if (fetch) read_only = ReadOnlyAnswer{std::exchange(fetch->earlier, nullptr)};
  // The request waits while the answer's lines are made off the window's main thread. WebKit
  // reads a custom scheme's body 8 KiB per turn of the main loop, so a read that only copies
  // from memory costs that thread least. (Deflated lines, fewer bytes to read, moved 10,000 saved
  // jobs of realistic ads no sooner on two cores, and took more CPU time on the pool and the
  // page's worker.)
  make_answer_body(std::move(*text), std::move(read_only),
                   [this, label = window->label, fetch = std::move(fetch),
                    request = ObjectRef<WebKitURISchemeRequest>(
                        WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))](const AnswerBody& made) {
                     // The page takes this answer now: the next equal call may name it.
                     if (Window* shown = find(label); shown != nullptr && fetch) {
                       shown->references.fetched(*fetch, made.digests);
                       shown->kept_items += made.kept_items;
                     }
                     finish_with_stream(request.get(), made.body, made.bytes,
                                        "application/octet-stream");
                   });
}

}  // namespace qep::host::gtk
