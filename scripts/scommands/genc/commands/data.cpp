/*
 * Turns an application model into the record that templates read, with its entities and modules
 * already picked out into ready-made lists. NewTemplateData replaces a null model first, and only
 * then builds null selections, because the lists are computed from that model.
 * NewTemplateSelections fills the module lists before the form entities, which take their shop
 * orders from them. BindRecord exposes the lists through accessors that fall back to an empty
 * static, so a record with null pointers still renders.
 */
#include "scripts/scommands/genc/commands/data.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <utility>

#include "platform/base/no_destructor.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/scommands/genc/commands/views.h"

namespace vorn::commands {

namespace {

// Atomic because builds may run on several threads; constant initialisation makes it usable before
// any dynamic initialiser runs.
constinit std::atomic<std::size_t> selections_built{0};

bool ByInnerName(const gencomm::Name& a, const gencomm::Name& b) {
  return a.InnerName < b.InnerName;
}

// Collects entities by inner name, keeping the first record of each.
class EntityCollector {
 public:
  void Add(const gentypes::Structure& entity) {
    // A later entity with a known inner name is dropped whole, even if its other fields differ, so
    // the order of Add calls decides which record wins.
    if (seen_.insert(entity.Name.InnerName).second) entities_.push_back(entity);
  }
  void AddAll(std::span<const gentypes::Structure> entities) {
    for (const auto& entity : entities) Add(entity);
  }
  // Each child's entity, then the children below it, whether or not the entity was new.
  void AddChildren(std::span<const gentypes::CRUDChild> children) {
    for (const auto& child : children) {
      // The descent cannot stop at a known entity: "line" may already be collected as a crud
      // entity while "line_note" is reachable only below it.
      Add(child.Entity);
      AddChildren(child.Children);
    }
  }
  std::vector<gentypes::Structure> TakeSorted() && {
    // An unstable sort is enough, since seen_ rules out equal inner names.
    std::sort(entities_.begin(), entities_.end(),
              [](const auto& a, const auto& b) { return ByInnerName(a.Name, b.Name); });
    return std::move(entities_);
  }

 private:
  // Holds the inner name of every element of entities_; Add grows the two together.
  std::set<std::string, std::less<>> seen_;
  std::vector<gentypes::Structure> entities_;
};

}  // namespace

const appdef::Model& TemplateDataModel(const TemplateData& data) {
  static const NoDestructor<appdef::Model> kEmpty;
  // The reference borrows from the record's model when there is one, so it must not outlive that
  // model.
  return data.Model != nullptr ? *data.Model : *kEmpty;
}

const TemplateSelections& TemplateDataSelections(const TemplateData& data) {
  static const NoDestructor<TemplateSelections> kEmpty;
  return data.Selections != nullptr ? *data.Selections : *kEmpty;
}

std::vector<gentypes::Structure> EntitiesWithModule(std::span<const gentypes::Structure> entities,
                                                    std::string_view module_type) {
  std::vector<gentypes::Structure> out;
  for (const auto& entity : entities) {
    // A key match and a type match both count, so an entity with key "crud" and type "my_crud"
    // lands in both lists.
    if (gentypes::ModuleForType(entity, module_type).second) out.push_back(entity);
  }
  return out;
}

std::vector<gentypes::Structure> FormEntities(std::span<const gentypes::AppModule> shop_modules,
                                              const appdef::Model& model) {
  // Kept in a variable because it is used twice: for the entities themselves and for the children
  // below them.
  const std::vector<gentypes::Structure> crud = EntitiesWithModule(model.Entities, "crud");
  EntityCollector collector;
  collector.AddAll(crud);
  collector.AddAll(EntitiesWithModule(model.Entities, "my_crud"));
  collector.AddAll(EntitiesWithModule(model.Entities, "personal_row_crud"));
  for (const auto& entity : crud) {
    collector.AddChildren(gentypes::ResolveCRUDChildren(model.Entities, entity));
  }
  for (const auto& shop : shop_modules) {
    // The lookup uses the table key, not the entity's name, so an entity named "purchase" stored
    // under "order" is added as "purchase".
    const auto order = shop.Entities.find("order");
    if (order != shop.Entities.end()) collector.Add(order->second);
  }
  return std::move(collector).TakeSorted();
}

TemplateSelections NewTemplateSelections(const appdef::Model& model) {
  selections_built.fetch_add(1, std::memory_order_relaxed);
  TemplateSelections out;
  // The four module lists by exact, case-sensitive type.
  const std::pair<std::string_view, std::vector<gentypes::AppModule>*> lists[] = {
      {"shop", &out.ShopModules},
      {"shop-payment", &out.PaymentModules},
      {"contact-form", &out.ContactFormModules},
      {"settings", &out.SettingsModules},
  };
  for (const auto& [key, module] : model.AppModules) {
    for (const auto& [type, list] : lists) {
      // The four types differ, so a module enters at most one list; "Shop" or "dashboard" enters
      // none.
      if (module.Type == type) list->push_back(module);
    }
  }
  for (const auto& [type, list] : lists) {
    // Stability keeps modules with equal inner names in the model's table order.
    std::stable_sort(list->begin(), list->end(),
                     [](const auto& a, const auto& b) { return ByInnerName(a.Name, b.Name); });
  }
  out.CRUDEntities = EntitiesWithModule(model.Entities, "crud");
  out.CRUDCLIEntities = EntitiesWithModule(model.Entities, "crud_cli");
  out.MyCRUDEntities = EntitiesWithModule(model.Entities, "my_crud");
  out.PersonalRowCRUDEntities = EntitiesWithModule(model.Entities, "personal_row_crud");
  out.TrafficEntities = EntitiesWithModule(model.Entities, "traffic");
  // Must come after the loops above, since it reads the finished ShopModules.
  out.FormEntities = FormEntities(out.ShopModules, model);
  return out;
}

std::size_t TemplateSelectionsBuilt() { return selections_built.load(std::memory_order_relaxed); }

TemplateData NewTemplateData(gotemplate::Value data, std::shared_ptr<const appdef::Model> model) {
  return NewTemplateData(std::move(data), std::move(model), nullptr);
}

TemplateData NewTemplateData(gotemplate::Value data, std::shared_ptr<const appdef::Model> model,
                             std::shared_ptr<const TemplateSelections> selections) {
  if (model == nullptr) model = std::make_shared<const appdef::Model>();
  if (selections == nullptr) {
    // Dereferences the model, so the null replacement above has to run first.
    selections = std::make_shared<const TemplateSelections>(NewTemplateSelections(*model));
  }
  return TemplateData{.Model = std::move(model),
                      .Data = std::move(data),
                      .Views = nullptr,
                      .Selections = std::move(selections)};
}

// ---- template bindings ------------------------------------------------------------------------

namespace detail {
// One selection of the record, read where the record keeps it.
template <auto kList>
const auto& SelectedList(const TemplateData& data) {
  // The member pointer is a template argument, so each list gets its own plain function whose
  // address Field can take.
  return TemplateDataSelections(data).*kList;
}
}  // namespace detail

void BindRecord(gotemplate::Binding<TemplateData>& b) {
  using S = TemplateSelections;
  b.Name("commands.TemplateData")
      .Field("Model",
             [](const TemplateData& d) -> const appdef::Model& { return TemplateDataModel(d); })
      .Field("Data", &TemplateData::Data)
      .Field("Views", &TemplateData::Views)
      .Field("CRUDEntities", &detail::SelectedList<&S::CRUDEntities>)
      .Field("CRUDCLIEntities", &detail::SelectedList<&S::CRUDCLIEntities>)
      .Field("MyCRUDEntities", &detail::SelectedList<&S::MyCRUDEntities>)
      .Field("PersonalRowCRUDEntities", &detail::SelectedList<&S::PersonalRowCRUDEntities>)
      .Field("TrafficEntities", &detail::SelectedList<&S::TrafficEntities>)
      .Field("FormEntities", &detail::SelectedList<&S::FormEntities>)
      .Field("ShopModules", &detail::SelectedList<&S::ShopModules>)
      .Field("PaymentModules", &detail::SelectedList<&S::PaymentModules>)
      .Field("ContactFormModules", &detail::SelectedList<&S::ContactFormModules>)
      .Field("SettingsModules", &detail::SelectedList<&S::SettingsModules>);
}

}  // namespace vorn::commands

VORN_GOTEMPLATE_RECORD(vorn::commands::TemplateData);
