// The switch that has WebKit composite only what changed. WebKit's settings need a display; the
// switch itself does not.
#include "damage_compositing.hpp"

#include <gtest/gtest.h>

namespace qep::host::gtk {
namespace {

TEST(DamageCompositing, ThisWebKitHasTheSwitchOffByDefault) {
  // A WebKit without it (renamed, or gone) fails here rather than costing a core unseen; so does
  // one that has it on by default, whose call the window no longer needs.
  WebKitFeature* feature = damage_compositing_feature();
  ASSERT_NE(feature, nullptr);
  EXPECT_FALSE(webkit_feature_get_default_value(feature));
  webkit_feature_unref(feature);
}

}  // namespace
}  // namespace qep::host::gtk
