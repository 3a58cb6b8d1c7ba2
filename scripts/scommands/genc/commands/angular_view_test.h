#pragma once
// Selected portable views built in code for the tests of the Angular sources: a document whose
// catalogue holds the destination its context names, so that the renderer projection accepts
// it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/reader.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::commands {

/// The JSON value of `text`, a test failure (and null) when it does not parse.
inline json::Value TestJson(std::string_view text) {
  Expected<json::Value> value = json::Parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

/// `document` as the portable view "v" of "herd/views/v.view.vorn", its context "app.home"
/// (an authenticated destination at "/") unless the document names one, its states typed
/// short_text by the catalogue.
inline SelectedView PortableSelection(viewdocument::PortableDocument document) {
  document.Format = std::string(viewdocument::kPortableFormat);
  if (document.Context.empty()) document.Context = "app.home";
  document.Catalogue.Edit().Destinations.try_emplace(
      "app.home", viewdocument::PortableDestination{.Access = "authenticated", .Path = "/"});
  document.Catalogue.Edit().Types.Put({.ID = "short_text", .Kind = "string"});
  SelectedView view{.File = "herd/views/v.view.vorn"};
  view.View.ID = "v";
  view.View.Document.Format = std::string(viewdocument::kPortableFormat);
  view.View.Document.Portable =
      std::make_shared<viewdocument::PortableDocument>(std::move(document));
  return view;
}

}  // namespace vorn::commands
