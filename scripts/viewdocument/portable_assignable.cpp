#include "scripts/viewdocument/portable_assignable.h"

#include <map>
#include <tuple>

#include "scripts/viewdocument/methods.h"
#include "scripts/viewdocument/portable_lists.h"

namespace vorn::viewdocument {
namespace {

// One question with its memory. Comparing objects field by field branches at every level, so
// types whose fields share types would be compared again and again (2^40 times for a chain of
// 40 object pairs with two fields each); the answer for a pair at a depth never changes within
// one question, so each is decided once. The keys view the caller's two identifiers and texts
// held by the registry, all of which outlive the question.
class Assignability {
 public:
  explicit Assignability(const typecontract::Registry& registry) : registry_(registry) {}

  bool Assignable(std::string_view source, std::string_view target, int depth) {
    if (depth > kMaxPortableAssignableDepth) return false;
    if (source == target) return true;
    const std::tuple key(source, target, depth);
    if (const auto it = decided_.find(key); it != decided_.end()) return it->second;
    const bool answer = Decide(source, target, depth);
    decided_.emplace(key, answer);
    return answer;
  }

 private:
  bool Decide(std::string_view source, std::string_view target, int depth) {
    if (Secret(source) && !Secret(target)) return false;
    const typecontract::Type* from = registry_.Find(source);
    const typecontract::Type* to = registry_.Find(target);
    if (from == nullptr || to == nullptr) return false;
    if (from->Kind == typecontract::kKindEnum && target == typecontract::kKindShortText) {
      return true;
    }
    if (!from->Base.empty() && Assignable(from->Base, target, depth + 1)) return true;
    if (from->Kind != typecontract::kKindObject || to->Kind != typecontract::kKindObject ||
        !to->Constraints.empty() || !to->NativeValidation.empty()) {
      return false;
    }
    return FieldsFit(*from, *to, depth);
  }

  bool FieldsFit(const typecontract::Type& from, const typecontract::Type& to, int depth) {
    for (const typecontract::Field& field : from.Fields) {
      const typecontract::Field* other = FirstPortableField(&to, field.Name);
      if (other == nullptr) return false;
      if (other->Required && !field.Required) return false;
      if (field.Nullable && !other->Nullable) return false;
      if (!Assignable(field.Type, other->Type, depth + 1)) return false;
    }
    for (const typecontract::Field& field : to.Fields) {
      if (field.Required && FirstPortableField(&from, field.Name) == nullptr) return false;
    }
    return true;
  }

  // The secret test runs with a fresh visited set each time; its answer depends only on the
  // type, so it is kept per identifier.
  bool Secret(std::string_view id) {
    if (const auto it = secret_.find(id); it != secret_.end()) return it->second;
    const bool secret = SecretContractType(registry_, id);
    secret_.emplace(id, secret);
    return secret;
  }

  const typecontract::Registry& registry_;
  std::map<std::tuple<std::string_view, std::string_view, int>, bool> decided_;
  std::map<std::string_view, bool> secret_;
};

}  // namespace

bool PortableAssignable(const typecontract::Registry& registry, std::string_view source,
                        std::string_view target, int depth) {
  return Assignability(registry).Assignable(source, target, depth);
}

}  // namespace vorn::viewdocument
