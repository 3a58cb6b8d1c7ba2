/*
 * Checks from how many crumbs a page's meta reports breadcrumbs, and that its context is usable
 * both unset and set.
 */
#include "app/layoutcontract/layout.h"

#include <gtest/gtest.h>

namespace vorn::layoutcontract {
namespace {

TEST(PageMeta, BreadcrumbsNeedTwoCrumbs) {
  PageMeta meta;
  EXPECT_FALSE(meta.HasBreadcrumbs());
  meta.Breadcrumbs.push_back({"Home", "/"});
  EXPECT_FALSE(meta.HasBreadcrumbs());
  meta.Breadcrumbs.push_back({"Shop", "/shop"});
  EXPECT_TRUE(meta.HasBreadcrumbs());
}

TEST(PageMeta, ContextFallsBackToBackground) {
  static const ContextKey<int> kKey;
  PageMeta meta;
  EXPECT_FALSE(meta.Context().Done());
  const Context ctx = Context::Background().WithValue(kKey, 3);
  // Only the address is stored, so ctx has to outlive the reads of meta.
  meta.Ctx = &ctx;
  ASSERT_NE(meta.Context().Value(kKey), nullptr);
}

}  // namespace
}  // namespace vorn::layoutcontract
