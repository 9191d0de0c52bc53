/*
 * Finds WebKit's damage-compositing switch by its identifier in the full feature list and turns it
 * on in given settings; the lookup returns its own reference, which the enabling call releases
 * once the switch is set.
 */
#include "damage_compositing.hpp"

#include <string_view>

namespace qep::host::gtk {

WebKitFeature* damage_compositing_feature() {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  WebKitFeature* found = nullptr;
  // The loop stops at the first match.
  for (gsize at = 0; at < webkit_feature_list_get_length(features) && found == nullptr; ++at) {
    WebKitFeature* feature = webkit_feature_list_get(features, at);
    if (std::string_view(webkit_feature_get_identifier(feature)) == kDamageCompositingFeature) {
      found = webkit_feature_ref(feature);
    }
  }
  // The list goes; a found feature survives through its own reference.
  webkit_feature_list_unref(features);
  return found;
}

bool composite_damage_only(WebKitSettings* settings) {
  WebKitFeature* feature = damage_compositing_feature();
  if (feature == nullptr) return false;
  webkit_settings_set_feature_enabled(settings, feature, TRUE);
  webkit_feature_unref(feature);
  return true;
}

}  // namespace qep::host::gtk
