// Where the page may go, and what its context menu offers: the window shows our own pages and
// nothing else.
#include <string>
#include <string_view>
#include <vector>

#include "gtk_backend.hpp"

namespace qep::host::gtk {

bool is_local_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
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

gboolean GtkBackend::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult*, gpointer) {
  // The page is one address without a history: Back, Forward and Stop have nothing to do there.
  // Reload stays: a new load starts with no call and no held answer of the load before it, and
  // what the load before it started is stopped.
  std::vector<WebKitContextMenuItem*> navigation;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        navigation.push_back(entry);
        break;
      default:
        break;
    }
  }
  for (auto* entry : navigation) webkit_context_menu_remove(menu, entry);
  return FALSE;
}

}  // namespace qep::host::gtk
