// Where the page may go, what its context menu offers, and its reload: the window shows our own
// pages and nothing else.
#include <string>
#include <string_view>
#include <vector>

#include "gtk_backend.hpp"
#include "qep/host/app.hpp"

namespace qep::host::gtk {

bool is_local_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

void GtkBackend::reload(Window& window) {
  // The engine tells of the new load only once the old page's web process has let the reload
  // through, which a busy page puts off for seconds while its work goes on sending; so what the
  // page load now shown started is stopped before the engine is asked.
  host_->page_going(window.label);
  webkit_web_view_reload(window.view);
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Every frame stays on our own pages; other addresses open only through the opener plugin.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_local_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkBackend::on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult*, gpointer self) {
  // The page is one address without a history: Back, Forward and Stop have nothing to do there.
  // Reload stays, as the window's own (reload()): a new load starts with no call and no held
  // answer of the load before it, and what the load before it started is stopped when asked.
  std::vector<WebKitContextMenuItem*> dropped;
  WebKitContextMenuItem* engine_reload = nullptr;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        engine_reload = entry;
        dropped.push_back(entry);
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        dropped.push_back(entry);
        break;
      default:
        break;
    }
  }
  if (engine_reload != nullptr) {
    const ObjectRef<GSimpleAction> action(g_simple_action_new("qep-reload", nullptr));
    // The view, not its window: the window may have closed by the time the item is chosen.
    g_object_set_data(G_OBJECT(action.get()), "qep-view", view);
    g_signal_connect(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction* chosen, GVariant*, gpointer data) {
          auto* backend = static_cast<GtkBackend*>(data);
          auto* shown =
              static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(chosen), "qep-view"));
          if (Window* window = backend->find(shown)) backend->reload(*window);
        }),
        self);
    const gint at = g_list_index(webkit_context_menu_get_items(menu), engine_reload);
    webkit_context_menu_insert(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), "_Reload", nullptr),
        at);
  }
  for (auto* entry : dropped) webkit_context_menu_remove(menu, entry);
  return FALSE;
}

}  // namespace qep::host::gtk
