/*
 * Builds and reads template values: a factory pairs a type descriptor with an inline scalar, a
 * string view, or a pointer to a C++ object plus the owner keeping it alive. Readers go by the
 * descriptor, switching on its kind or calling its slice and map operations with that pointer and
 * owner. Lists and maps made here sit in shared holders whose last release passes through
 * per-thread pending lists, so deep nesting is torn down in a loop.
 */
#include "platform/gotemplate/value.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/gotemplate/binding.h"

namespace vorn::gotemplate {
namespace {

// Lists and maps of values nest without bound (a template can wrap a list in a list a million
// times), and destroying one destroys the ones inside it. The holders of ValueList and ValueMap
// are destroyed through this allocator: a container destroyed while another is being destroyed
// on the same thread is moved to a pending list instead, and the outermost destruction empties
// that list in a loop, so the native stack stays flat however deep the nesting.
struct Graveyard {
  bool draining = false;
  std::vector<ValueList> lists;
  std::vector<ValueMap> maps;
};

thread_local Graveyard t_graveyard;

// Say list A holds B and B holds C. Destroying A sets the flag; dropping B re-enters here, queues
// B's contents and returns; the loop then destroys those contents, which queues C the same way.
// Each level has returned before the next begins.
template <class C>
void Bury(C* p, std::vector<C>& pending) {
  Graveyard& g = t_graveyard;
  if (g.draining) {
    try {
      pending.push_back(std::move(*p));
    } catch (const std::bad_alloc&) {
      // Unchanged: the contents are destroyed right here, recursively.
    }
    p->~C();
    return;
  }
  g.draining = true;
  p->~C();
  while (!g.lists.empty() || !g.maps.empty()) {
    if (!g.lists.empty()) {
      // Taken out before the pop, so the contents die at the end of this block. Destroying them
      // inside pop_back would let nested calls push to the vector while it is being changed.
      const ValueList last = std::move(g.lists.back());
      g.lists.pop_back();
    } else {
      const ValueMap last = std::move(g.maps.back());
      g.maps.pop_back();
    }
  }
  g.draining = false;
}

void DestroyFlat(ValueList* p) { Bury(p, t_graveyard.lists); }
void DestroyFlat(ValueMap* p) { Bury(p, t_graveyard.maps); }

template <class T>
struct FlatDestroyAllocator {
  using value_type = T;
  FlatDestroyAllocator() = default;
  // std::allocate_shared rebinds the allocator to its own control block type, which needs this
  // conversion.
  template <class U>
  explicit FlatDestroyAllocator(const FlatDestroyAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  // Called through std::allocator_traits when the last strong reference goes, in place of the
  // plain destructor call.
  template <class U>
  void destroy(U* p) {
    DestroyFlat(p);
  }
  template <class U>
  bool operator==(const FlatDestroyAllocator<U>&) const {
    return true;
  }
};

}  // namespace

Value Value::Bool(bool v) {
  Value out;
  out.type_ = BasicType(Kind::kBool);
  out.payload_.u = 0;
  out.payload_.b = v;
  return out;
}

Value Value::Int(std::int64_t v) { return SizedInt(Kind::kInt, v); }

Value Value::SizedInt(Kind kind, std::int64_t v) {
  Value out;
  out.type_ = BasicType(kind);
  // AsInt reads all 64 bits whatever the kind, so narrowing has to happen here: 200 as kInt8 is
  // stored as -56. kInt and kInt64 keep the full value.
  switch (kind) {
    case Kind::kInt8: v = static_cast<std::int8_t>(v); break;
    case Kind::kInt16: v = static_cast<std::int16_t>(v); break;
    case Kind::kInt32: v = static_cast<std::int32_t>(v); break;
    default: break;
  }
  out.payload_.i = v;
  return out;
}

Value Value::Uint(std::uint64_t v, Kind kind) {
  Value out;
  out.type_ = BasicType(kind);
  switch (kind) {
    case Kind::kUint8: v = static_cast<std::uint8_t>(v); break;
    case Kind::kUint16: v = static_cast<std::uint16_t>(v); break;
    case Kind::kUint32: v = static_cast<std::uint32_t>(v); break;
    default: break;
  }
  out.payload_.u = v;
  return out;
}

Value Value::Float(double v) {
  Value out;
  out.type_ = BasicType(Kind::kFloat64);
  out.payload_.f = v;
  return out;
}

Value Value::Float32(float v) {
  Value out;
  out.type_ = BasicType(Kind::kFloat32);
  // Widened to double exactly, so AsFloat serves both float kinds; only the type remembers the
  // narrower one.
  out.payload_.f = v;
  return out;
}

Value Value::String(std::string v) {
  if (v.empty()) return StringView("");
  auto holder = std::make_shared<const std::string>(std::move(v));
  // The view is taken once the string has reached its final place on the heap: a short string may
  // keep its bytes inside the object, so moving it would change their address.
  const std::string_view view = *holder;
  return StringView(view, Owner(std::move(holder)));
}

Value Value::StringView(std::string_view v, Owner owner) {
  Value out;
  out.type_ = BasicType(Kind::kString);
  out.payload_.s = {v.data(), v.size()};
  out.owner_ = std::move(owner);
  return out;
}

Value Value::NamedString(const Type* type, std::string v) {
  VORN_CHECK(type != nullptr && type->kind == Kind::kString, "a named string needs a string type");
  Value out = String(std::move(v));
  out.type_ = type;
  return out;
}

Value Value::List(ValueList items) {
  auto holder = std::allocate_shared<ValueList>(FlatDestroyAllocator<ValueList>(), std::move(items));
  // Read before the holder is moved from, since a moved-from shared_ptr gives null.
  const void* p = holder.get();
  return Object(TypeOf<ValueList>(), p, Owner(std::move(holder)));
}

Value Value::Map(ValueMap entries) {
  auto holder = std::allocate_shared<ValueMap>(FlatDestroyAllocator<ValueMap>(), std::move(entries));
  const void* p = holder.get();
  Value out = Object(TypeOf<ValueMap>(), p, Owner(std::move(holder)));
  // Copies of the value share this one map, so a change made through MutableMap shows in all of
  // them.
  out.flags_ |= kMutableFlag;
  return out;
}

Value Value::Func(Function f) {
  // A nil function keeps its signature, if it has one, as the owner.
  if (!f) return Object(FuncType(), nullptr, Owner(std::move(f.impl_)));
  const void* p = f.impl_.get();
  return Object(FuncType(), p, Owner(std::move(f.impl_)));
}

Value Value::NilInterface() {
  Value out;
  // With no type but this flag set, IsValid is true while kind() is still kInvalid.
  out.flags_ = kInterfaceFlag;
  return out;
}

Value Value::Object(const Type* type, const void* object, Owner owner) {
  Value out;
  out.type_ = type;
  out.payload_.p = object;
  out.owner_ = std::move(owner);
  return out;
}

Value Value::Concrete() const {
  Value out = *this;
  // Clears one bit only: a map keeps kMutableFlag and can still be changed after unwrapping.
  out.flags_ &= static_cast<std::uint8_t>(~kInterfaceFlag);
  return out;
}

Value Value::AsInterface() const {
  Value out = *this;
  out.flags_ |= kInterfaceFlag;
  return out;
}

bool Value::IsNil() const {
  switch (kind()) {
    case Kind::kInvalid:
      return true;
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kPointer:
    case Kind::kFunc:
      // Nil is a null object, not an empty one: Value::List({}) has length 0 but is not nil.
      return payload_.p == nullptr;
    default:
      return false;
  }
}

std::string Value::TypeName() const {
  if (type_ == nullptr) return "<nil>";
  if (type_->kind == Kind::kFunc) {
    // All functions share one descriptor, so the signature comes from the implementation; for a
    // nil function only the owner can hold it.
    const void* impl = payload_.p != nullptr ? payload_.p : owner_.get();
    if (impl != nullptr) return static_cast<const Function::Impl*>(impl)->signature.Name();
  }
  return type_->Name();
}

std::size_t Value::Len() const {
  switch (kind()) {
    case Kind::kString:
      return payload_.s.size;
    case Kind::kSlice:
      return type_->slice_ops->len(payload_.p);
    case Kind::kMap:
      return type_->map_ops->len(payload_.p);
    default:
      return 0;
  }
}

Value Value::Index(std::size_t i) const { return type_->slice_ops->index(payload_.p, i, owner_); }

std::optional<Value> Value::MapFind(const Value& key) const {
  return type_->map_ops->find(payload_.p, key, owner_);
}

std::vector<MapEntry> Value::MapEntries() const {
  std::vector<MapEntry> out;
  type_->map_ops->entries(payload_.p, owner_, out);
  return out;
}

// A pointer value already stores the record's address, so only the type changes. The result of a
// nil pointer would be a record with no object.
Value Value::Elem() const { return Object(type_->elem(), payload_.p, owner_); }

Function Value::AsFunction() const {
  if (kind() != Kind::kFunc) return Function();
  if (payload_.p == nullptr) {
    // A nil function; the owner holds its signature when it has one.
    return Function(std::static_pointer_cast<const Function::Impl>(owner_));
  }
  // The aliasing constructor shares the owner's reference count while pointing at the
  // implementation, so the function outlives this value.
  return Function(std::shared_ptr<const Function::Impl>(
      owner_, static_cast<const Function::Impl*>(payload_.p)));
}

ValueMap* Value::MutableMap() const {
  // The type alone is not enough: Object can view a const ValueMap under the same type, and only
  // the flag tells them apart.
  if ((flags_ & kMutableFlag) == 0 || type_ != TypeOf<ValueMap>()) return nullptr;
  // Value::Map made this map non-const; only the view is const.
  return const_cast<ValueMap*>(static_cast<const ValueMap*>(payload_.p));
}

// Copies of a Function share one constant implementation. An empty body still leaves a signature,
// which makes a typed nil function.
Function::Function(Signature signature, Body body)
    : impl_(std::make_shared<const Impl>(Impl{std::move(signature), std::move(body)})) {}

}  // namespace vorn::gotemplate
