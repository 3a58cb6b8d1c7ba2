#pragma once
// The publication of a view: the routes at which the application serves it and the labels of
// its navigation entry, with its JSON form, and the reader of a tree view's publish block.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/routes.h"

namespace vorn::viewdocument {

/// The most routes one publication holds.
inline constexpr std::size_t kMaxPublicationRoutes = 8;
/// The longest navigation label, in bytes.
inline constexpr std::size_t kMaxNavLabelBytes = 240;

/// Where a published view is served and how its navigation entry reads.
struct Publication {
  /// One to eight routes, each normalised by NormalizePublishedRoute.
  std::vector<PublishedRoute> Routes;
  /// Translation key of the view's title.
  std::string TitleKey;
  /// Translation key of the navigation entry.
  std::string NavKey;
  /// At most kMaxNavLabelBytes bytes.
  std::string NavLabel;

  friend bool operator==(const Publication&, const Publication&) = default;
};

/// {"routes", "title_key", "nav_key", "nav_label"}: the routes always, the texts only when not
/// empty.
json::Value ToJson(const Publication& publication);

/// Templates see viewdocument.Publication, members under the names above in record order.
void BindRecord(gotemplate::Binding<Publication>& b);

/// The publication a publish block declares (route:add and labels:set lines); an empty text
/// declares none. Errors: the declaration reader's unchanged; "invalid publication labels" (a
/// second labels:set, a title or navigation key that is not a message key, a navigation key
/// without a label, a label of more than 240 bytes); NormalizePublishedRoute's unchanged;
/// "publication needs routes and a concrete navigation target" (no route, more than eight, or a
/// navigation label whose first route has a parameter).
[[nodiscard]] Expected<std::optional<Publication>> ParsePublication(std::string_view text);

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Publication);
