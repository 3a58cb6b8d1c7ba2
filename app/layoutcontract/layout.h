#pragma once
// The page layout contract a generated application's layout implements: a Renderer streams a
// whole page from a Document (the page's parts) and a PageMeta. No layout exists here.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"

namespace vorn::layoutcontract {

/// The output writer of compiled page templates.
using TemplateWriter = std::ostream;

/// The parts of one page.
class Document {
 public:
  virtual ~Document();
  virtual std::string Aside() = 0;
  virtual std::string HeadExtra() = 0;
  virtual std::string Main() = 0;
  virtual std::string Slot(std::string_view name) = 0;
  virtual void StreamAside(TemplateWriter& w) = 0;
  virtual void StreamHeadExtra(TemplateWriter& w) = 0;
  virtual void StreamMain(TemplateWriter& w) = 0;
  virtual void StreamSlot(TemplateWriter& w, std::string_view name) = 0;
  virtual void WriteAside(std::ostream& w) = 0;
  virtual void WriteHeadExtra(std::ostream& w) = 0;
  virtual void WriteMain(std::ostream& w) = 0;
  virtual void WriteSlot(std::ostream& w, std::string_view name) = 0;
};

struct Crumb {
  std::string Label;
  std::string URL;
};

class Renderer;

struct PageMeta {
  layoutcontract::Renderer* Renderer = nullptr;
  /// May be absent.
  const vorn::Context* Ctx = nullptr;
  std::string Lang;
  std::string Path;
  std::string Variant;
  std::string Surface;
  std::string Section;
  std::vector<Crumb> Breadcrumbs;
  std::string Title;
  std::string Description;
  std::string Robots;
  std::string Canonical;
  std::string PrevURL;
  std::string NextURL;
  std::string FaviconHref;
  std::string OGTitle;
  std::string OGDescription;
  std::string OGType;
  std::string OGImage;
  std::string JSONLD;
  std::vector<std::string> Styles;
  std::vector<std::string> Scripts;
  std::vector<std::string> Modules;
  std::string BodyClass;
  bool CookieConsent = false;

  /// Ctx, or the background context when it is absent.
  vorn::Context Context() const { return Ctx != nullptr ? *Ctx : vorn::Context::Background(); }
  /// True with more than one crumb: a single crumb counts as none.
  bool HasBreadcrumbs() const { return Breadcrumbs.size() > 1; }
};

class Renderer {
 public:
  virtual ~Renderer();
  virtual void StreamPage(TemplateWriter& w, Document& document, const PageMeta& meta) = 0;
};

}  // namespace vorn::layoutcontract
