/*
 * Assembles the built-in entity structures and roles as one object and hands out references to its
 * parts. MakeBuiltins derives each structure from an earlier one, so its statements depend on
 * their order. TheBuiltins runs it once and keeps the result, and the public accessors all read
 * from there.
 */
#include "scripts/appdef/builtins.h"

#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/no_destructor.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"

namespace vorn::appdef {
namespace {

using gentypes::BuiltinType;
using gentypes::Property;
using gentypes::PropertyFlags;

// `name` is given in underscore form; leaving out `flags` leaves both Required and Unique at their
// defaults.
Property Prop(std::string_view name, BuiltinType type, PropertyFlags flags = {}) {
  return Property{
      .Name = gencomm::NameFromUnderscore(name), .Type = gentypes::Builtin(type), .Flags = flags};
}

struct Builtins {
  gencomm::SymbolSet names;
  gentypes::Structure unnamed;
  gentypes::Structure extended;
  gentypes::Structure user;
  gentypes::Structure content;
  std::array<gentypes::Role, 2> roles;
};

Builtins MakeBuiltins() {
  Builtins b;
  // Three names serve four structures, because the extended entity reuses the symbol of the
  // unnamed one.
  const gencomm::Symbol unnamed_name = b.names.New("unnamedEntity");
  const gencomm::Symbol user_name = b.names.New("user");
  const gencomm::Symbol content_name = b.names.New("content");

  const PropertyFlags required{.Required = true};
  const PropertyFlags required_unique{.Required = true, .Unique = true};
  b.unnamed = gentypes::NewStructure(
      unnamed_name,
      std::vector{Prop("ID", BuiltinType::kID), Prop("created_at", BuiltinType::kCreatedAt),
                  Prop("modified_at", BuiltinType::kModifiedAt)});
  // Adds four properties to the three of the unnamed entity, which makes the seven that the user
  // entity takes over below.
  b.extended =
      b.unnamed.NewExtended(unnamed_name,
                            std::vector{Prop("password", BuiltinType::kPassword, required),
                                        Prop("email", BuiltinType::kEmail, required_unique),
                                        Prop("name", BuiltinType::kUsername, required_unique),
                                        Prop("role", BuiltinType::kRole, required)},
                            {});
  b.user = b.extended.NewOverwrited(user_name, {}, {});
  // Starts from the plain unnamed entity, not the extended one, so content has no password, email
  // or role. The relation holds its own shared copy of b.user, which therefore must be complete by
  // now; a later change to b.user would not reach it.
  b.content = b.unnamed.NewExtended(
      content_name,
      std::vector{Prop("title", BuiltinType::kNiceName, required_unique),
                  Prop("name", BuiltinType::kNiceName, required_unique)},
      std::vector{gentypes::Relation{.Name = gencomm::NameFromUnderscore("owner"),
                                     .Flags = {.OnRemove = true},
                                     .To = std::make_shared<const gentypes::Structure>(b.user)}});
  // The position in the array is part of the interface. Role names are not added to b.names, so
  // the role "user" does not clash with the structure "user" there.
  b.roles = {gentypes::Role{gencomm::NameFromUnderscore("super_admin"), {.Super = true}},
             gentypes::Role{gencomm::NameFromUnderscore("user"), {.Super = false}}};
  return b;
}

// Built on the first call from any thread (a function-local static) and never
// changed.
const Builtins& TheBuiltins() {
  // The object is not destroyed at program exit, so references from the accessors stay valid even
  // in code that runs during static destruction.
  static const NoDestructor<Builtins> builtins(MakeBuiltins());
  return *builtins;
}

}  // namespace

const gencomm::SymbolSet& BuiltinStructureNames() { return TheBuiltins().names; }
const gentypes::Structure& UnnamedEntity() { return TheBuiltins().unnamed; }
const gentypes::Structure& ExtendedUnnamedEntity() { return TheBuiltins().extended; }
const gentypes::Structure& UserEntity() { return TheBuiltins().user; }
const gentypes::Structure& ContentEntity() { return TheBuiltins().content; }
const std::array<gentypes::Role, 2>& BuiltinRoles() { return TheBuiltins().roles; }

}  // namespace vorn::appdef
