#pragma once
// The template data: the one value every generator template, inline template and --data path
// of a recipe sees, holding the model, the current data item, the loaded view data and the
// ready-made selections of the model that templates use over and over.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gotemplate/binding.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands {

/// The loaded view data of the view-driven generators, made by `gen:views:load` (views.h).
struct ViewTemplateData;

/// The ready-made selections of one model that templates use over and over. Built once per
/// run from the run's model and then shared, never changed, by the template data of every
/// runtime and every item made from that model.
struct TemplateSelections {
  /// Entities carrying the entity module crud, crud_cli, my_crud, personal_row_crud and
  /// traffic, in the model's entity order.
  std::vector<gentypes::Structure> CRUDEntities;
  std::vector<gentypes::Structure> CRUDCLIEntities;
  std::vector<gentypes::Structure> MyCRUDEntities;
  std::vector<gentypes::Structure> PersonalRowCRUDEntities;
  std::vector<gentypes::Structure> TrafficEntities;
  /// The entities the application needs forms for, by inner name, each inner name once.
  std::vector<gentypes::Structure> FormEntities;
  /// Application modules of the types "shop", "shop-payment", "contact-form" and "settings",
  /// each list by the inner name of the module's name.
  std::vector<gentypes::AppModule> ShopModules;
  std::vector<gentypes::AppModule> PaymentModules;
  std::vector<gentypes::AppModule> ContactFormModules;
  std::vector<gentypes::AppModule> SettingsModules;
};

/// The selections of `model`, every list computed.
/// Cannot fail; it raises only what ResolveCRUDChildren raises past its limit on children.
TemplateSelections NewTemplateSelections(const appdef::Model& model);

/// How many times this process has built the selections of a model: how tests see that the
/// items of a run share one snapshot.
std::size_t TemplateSelectionsBuilt();

/// The data of one runtime or one item. Read-only once built and read by many render threads
/// at once; a runtime that needs other data builds a new record. Copying one is cheap: the
/// model and the selections are shared.
struct TemplateData {
  /// The application model; NewTemplateData never leaves it null. Shared, never changed.
  std::shared_ptr<const appdef::Model> Model;
  /// The current data item (the model itself, a `gen:for` item, a scanned file ...).
  gotemplate::Value Data;
  /// The loaded view data; null unless the view-driven generation set it.
  std::shared_ptr<const ViewTemplateData> Views;
  /// The selections of Model; NewTemplateData never leaves them null. Shared, never changed.
  std::shared_ptr<const TemplateSelections> Selections;
};

/// The record over `model` with `data` as its item, Views null and every selection computed.
/// Cannot fail; it raises only what ResolveCRUDChildren raises past its limit on children.
/// A null model reads as the empty model.
TemplateData NewTemplateData(gotemplate::Value data, std::shared_ptr<const appdef::Model> model);
/// The same record with `selections` shared rather than built again: they must be the
/// selections of `model`. Null selections are built as the two-argument form builds them.
TemplateData NewTemplateData(gotemplate::Value data, std::shared_ptr<const appdef::Model> model,
                             std::shared_ptr<const TemplateSelections> selections);

/// The entities of `entities` that carry the module `module_type`, in list order: those for
/// which ModuleForType finds a module (one stored under that key, else one of that type).
std::vector<gentypes::Structure> EntitiesWithModule(std::span<const gentypes::Structure> entities,
                                                    std::string_view module_type);

/// The form entities: the crud, then my_crud, then personal_row_crud entities, then the nested
/// CRUD children of every crud entity depth first, then the "order" entity of each module of
/// `shop_modules`; the first record of each inner name kept, sorted by inner name.
std::vector<gentypes::Structure> FormEntities(std::span<const gentypes::AppModule> shop_modules,
                                              const appdef::Model& model);

// ---- template bindings ------------------------------------------------------------------------

/// Templates see commands.ViewTemplateData (views.h).
void BindRecord(gotemplate::Binding<ViewTemplateData>& b);

/// The model of a record whose Model is null: the empty model.
const appdef::Model& TemplateDataModel(const TemplateData& data);
/// The selections of a record whose Selections are null: the empty lists.
const TemplateSelections& TemplateDataSelections(const TemplateData& data);

/// Templates and --data paths see commands.TemplateData with its thirteen fields in this
/// order; Model is the appdef.Model record itself, Views a pointer that is nil when absent,
/// and the selections are fields of the record as if it held them.
void BindRecord(gotemplate::Binding<TemplateData>& b);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::ViewTemplateData);

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::TemplateData);
