#pragma once
// What the tests of compiled portable views share: the shop catalogue of the compiler's cases
// and a view compiled against it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/portable_source.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::viewdocument::testing {

/// The checked catalogue of testdata/portable_view/shop_catalogue.vorn.
inline PortableCatalogue ShopCatalogue() {
  PortableCatalogue catalogue;
  EXPECT_THAT(ParsePortableCatalogue(
                  vorn::testing::ReadFile(std::filesystem::path(VORN_SOURCE_DIR) / "testdata" /
                                          "portable_view" / "shop_catalogue.vorn"),
                  {}, nullptr, true, catalogue),
              vorn::testing::IsOk());
  return catalogue;
}

/// The view "home" of format portable-ui/1.0 in the context `context` whose body continues
/// with `body`, compiled against ShopCatalogue; the empty View when it does not compile, which
/// fails the test.
inline View CompileShopView(std::string_view context, std::string_view body) {
  std::string source = "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n";
  source.append("context:use --destination=").append(context).append("\n");
  source.append(body).append("EOF\n");
  Expected<View> view = ParsePortable(source, ShopCatalogue(), {});
  EXPECT_THAT(view, vorn::testing::IsOk()) << source;
  return view ? std::move(*view) : View{};
}

}  // namespace vorn::viewdocument::testing
