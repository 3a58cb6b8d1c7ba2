/*
 * Turns the text of a publish block into a checked Publication, and a Publication into JSON or a
 * template record. ParsePublication passes labels:set to ReadLabels and other declarations to
 * ReadRoute. It judges the number of routes and the navigation target only after the last
 * declaration, so labels may stand before or after the routes. The first failure ends the read,
 * and no partly filled publication is returned.
 */
#include "scripts/viewdocument/publication.h"

#include <utility>

#include "app/methodtransport/protocol/protocol.h"
#include "platform/base/context.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

constexpr std::string_view kLabelsFailure = "invalid publication labels";

// Makes all its checks before the first assignment, so a failure leaves the publication as it was.
Status ReadLabels(const Declaration& declaration, Publication& publication) {
  const std::string_view title_key = declaration.Arg("title-key");
  const std::string_view nav_key = declaration.Arg("nav-key");
  const std::string_view nav_label = declaration.Arg("nav-label");
  if (!title_key.empty() && !Matches(MessageKeyPattern(), title_key)) {
    return FailInvalid(std::string(kLabelsFailure));
  }
  // The rule runs one way: a navigation key needs a label beside it, but a label may stand without
  // a key.
  if (!nav_key.empty() && (!Matches(MessageKeyPattern(), nav_key) || nav_label.empty())) {
    return FailInvalid(std::string(kLabelsFailure));
  }
  // Counts bytes, not characters: 240 one-byte letters pass, while 121 two-byte letters make 242
  // and fail.
  if (nav_label.size() > kMaxNavLabelBytes) return FailInvalid(std::string(kLabelsFailure));
  publication.TitleKey = std::string(title_key);
  publication.NavKey = std::string(nav_key);
  publication.NavLabel = std::string(nav_label);
  return Ok();
}

Expected<PublishedRoute> ReadRoute(const Declaration& declaration) {
  RouteRegistration registration{.Route = {.Name = std::string(declaration.Arg("name")),
                                           .Path = std::string(declaration.Arg("path")),
                                           .Context = std::string(declaration.Arg("context")),
                                           .Access = std::string(declaration.Arg("access")),
                                           .Permission =
                                               std::string(declaration.Arg("permission"))}};
  // Works on the registration in place, so the route may be moved out only afterwards. It can also
  // fill in a value: /search given without access comes back as "authenticated".
  VORN_TRY(NormalizePublishedRoute(registration), "");
  return std::move(registration.Route);
}

}  // namespace

json::Value ToJson(const Publication& publication) {
  json::Array routes;
  routes.reserve(publication.Routes.size());
  for (const PublishedRoute& route : publication.Routes) routes.push_back(protocol::ToJson(route));
  json::Object out{{"routes", json::Value(std::move(routes))}};
  if (!publication.TitleKey.empty()) out.push_back({"title_key", json::Value(publication.TitleKey)});
  if (!publication.NavKey.empty()) out.push_back({"nav_key", json::Value(publication.NavKey)});
  if (!publication.NavLabel.empty()) {
    out.push_back({"nav_label", json::Value(publication.NavLabel)});
  }
  return json::Value(std::move(out));
}

Expected<std::optional<Publication>> ParsePublication(std::string_view text) {
  if (text.empty()) return std::optional<Publication>();
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                        Declarations(Context::Background(), text, PublicationCommands()), "");
  Publication publication;
  bool labelled = false;
  for (const Declaration& declaration : declarations) {
    if (declaration.Name == "labels:set") {
      // The flag marks the line itself, not its values, so a second labels:set fails even when it
      // sets other options than the first.
      if (labelled) return FailInvalid(std::string(kLabelsFailure));
      labelled = true;
      VORN_TRY(ReadLabels(declaration, publication), "");
      continue;
    }
    VORN_ASSIGN_OR_RETURN(PublishedRoute route, ReadRoute(declaration), "");
    publication.Routes.push_back(std::move(route));
  }
  const bool routes_fit =
      !publication.Routes.empty() && publication.Routes.size() <= kMaxPublicationRoutes;
  // Only the first route counts: /products followed by /products/:id may carry a label, the
  // reverse order may not. Testing routes_fit first keeps front() from being called on an empty
  // vector.
  const bool concrete_target = publication.NavLabel.empty() ||
                               (routes_fit && publication.Routes.front().Path.find(':') ==
                                                  std::string::npos);
  if (!routes_fit || !concrete_target) {
    return FailInvalid("publication needs routes and a concrete navigation target");
  }
  return std::optional<Publication>(std::move(publication));
}

void BindRecord(gotemplate::Binding<Publication>& b) {
  b.Name("viewdocument.Publication").Package("scripts/viewdocument")
      .Field("Routes", &Publication::Routes)
      .Field("TitleKey", &Publication::TitleKey)
      .Field("NavKey", &Publication::NavKey)
      .Field("NavLabel", &Publication::NavLabel);
}

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Publication);
