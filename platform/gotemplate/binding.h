#pragma once
// How C++ types become Go types for templates: TypeOf<T>() for the standard types and
// containers, Binding<T> for records, Function::Of for callables, and the views Value::Borrow,
// Ref, Own and Pointer of C++ objects. A model header includes only this header to make its
// records visible to templates.
//
// A C++ struct becomes a template record through a binding declared beside it and found by
// argument-dependent lookup:
//
//   struct Entity { std::string Name; std::vector<Field> Fields; std::string Plural() const; };
//   inline void BindRecord(vorn::gotemplate::Binding<Entity>& b) {
//     b.Name("model.Entity").Field("Name", &Entity::Name).Field("Fields", &Entity::Fields)
//      .Method("Plural", &Entity::Plural);
//   }
//
// The record's type descriptor is built from the binding once, on first use (like RTTI), and
// may be shared by every thread.
//
// A record used by many files has its descriptor (the binding's call and the record's zero
// value) compiled once: its header declares BindRecord and, at global scope after it,
//
//   VORN_GOTEMPLATE_EXTERN_RECORD(vorn::model::Entity);
//
// and the .cpp that defines BindRecord instantiates it with VORN_GOTEMPLATE_RECORD(...).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/type.h"
#include "platform/gotemplate/value.h"

/// Declares that the type descriptor of the bound record named is compiled elsewhere (use at
/// global scope, after the record's BindRecord declaration).
#define VORN_GOTEMPLATE_EXTERN_RECORD(...) \
  extern template struct ::vorn::gotemplate::detail::RecordType<__VA_ARGS__>
/// Compiles the type descriptor of the bound record named (use at global scope, in the one .cpp
/// that defines its BindRecord).
#define VORN_GOTEMPLATE_RECORD(...) template struct ::vorn::gotemplate::detail::RecordType<__VA_ARGS__>

namespace vorn::gotemplate {

/// The trailing parameter of a C++ function that takes any number of arguments of type T.
template <class T>
class Variadic {
 public:
  explicit Variadic(std::span<const Value> values) : values_(values) {}
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  T operator[](std::size_t i) const;
  std::vector<T> ToVector() const {
    std::vector<T> out;
    out.reserve(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) out.push_back((*this)[i]);
    return out;
  }

 private:
  std::span<const Value> values_;
};

template <class T>
class Binding;

/// The descriptor of the C++ type T: bool, integers (std::int64_t is Go's int, long long its
/// int64, int its int32, std::uint64_t its uint, char its byte, char32_t its rune),
/// float, double, std::string, Value (interface{}), Function, std::vector, std::map and
/// std::unordered_map with string or integer keys (an optional one is the same Go type, nil when
/// absent), bound records, and pointers to bound records (raw, shared_ptr, unique_ptr,
/// optional).
template <class T>
const Type* TypeOf();

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
struct IsOrderedMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsOrderedMap<std::map<K, V, C, A>>
    : std::bool_constant<std::is_same_v<C, std::less<K>> || std::is_same_v<C, std::less<>>> {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct PointerTraits {
  static constexpr bool kIsPointer = false;
};
template <class T>
struct PointerTraits<T*> {
  static constexpr bool kIsPointer = true;
  using Pointee = std::remove_const_t<T>;
  static const void* Get(T* const& p) { return p; }
};
template <class T>
struct PointerTraits<std::shared_ptr<T>> {
  static constexpr bool kIsPointer = true;
  using Pointee = std::remove_const_t<T>;
  static const void* Get(const std::shared_ptr<T>& p) { return p.get(); }
};
template <class T, class D>
struct PointerTraits<std::unique_ptr<T, D>> {
  static constexpr bool kIsPointer = true;
  using Pointee = std::remove_const_t<T>;
  static const void* Get(const std::unique_ptr<T, D>& p) { return p.get(); }
};
template <class T>
struct PointerTraits<std::optional<T>> {
  static constexpr bool kIsPointer = true;
  using Pointee = T;
  static const void* Get(const std::optional<T>& p) { return p ? &*p : nullptr; }
};

// An optional list or map is Go's slice or map, nil when absent.
template <class T>
struct IsOptionalContainer : std::false_type {};
template <class C>
struct IsOptionalContainer<std::optional<C>>
    : std::bool_constant<IsVector<C>::value || IsMap<C>::value> {};

template <class T>
concept BoundRecord = std::is_class_v<T> && requires(Binding<T>& b) { BindRecord(b); };

static_assert(sizeof(long) == 8 && std::is_same_v<std::int64_t, long>,
              "Go's int is std::int64_t (long), Go's int64 is long long");

template <class T>
constexpr Kind IntegerKind() {
  if constexpr (std::is_same_v<T, char32_t>) {
    return Kind::kInt32;  // Go's rune
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t>) {
    return Kind::kUint8;  // Go's byte
  } else if constexpr (std::is_signed_v<T>) {
    // Widths match Go's: a 32-bit int is Go's int32, never Go's 64-bit int, so no argument is
    // narrowed on its way into a C++ function.
    if constexpr (sizeof(T) == 1) return Kind::kInt8;
    if constexpr (sizeof(T) == 2) return Kind::kInt16;
    if constexpr (sizeof(T) == 4) return Kind::kInt32;
    if constexpr (std::is_same_v<T, long>) return Kind::kInt;
    return Kind::kInt64;
  } else {
    if constexpr (sizeof(T) == 1) return Kind::kUint8;
    if constexpr (sizeof(T) == 2) return Kind::kUint16;
    if constexpr (sizeof(T) == 4) return Kind::kUint32;
    if constexpr (std::is_same_v<T, unsigned long>) return Kind::kUint;
    return Kind::kUint64;
  }
}

/// A value viewing the C++ object `v`, whose storage `owner` keeps alive.
template <class T>
Value Load(const T& v, const Owner& owner);

/// A value owning `v`.
template <class T>
Value Store(T&& v);

template <class V>
struct SliceType {
  using E = typename V::value_type;
  static std::size_t Len(const void* o) { return o == nullptr ? 0 : static_cast<const V*>(o)->size(); }
  static Value Index(const void* o, std::size_t i, const Owner& owner) {
    return Load((*static_cast<const V*>(o))[i], owner);
  }
  static Value Slice(const void* o, std::size_t begin, std::size_t end) {
    const V& v = *static_cast<const V*>(o);
    if constexpr (std::is_same_v<V, ValueList>) {
      return Value::List(ValueList(v.begin() + static_cast<std::ptrdiff_t>(begin),
                                   v.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    auto copy = std::make_shared<const V>(v.begin() + static_cast<std::ptrdiff_t>(begin),
                                          v.begin() + static_cast<std::ptrdiff_t>(end));
    const void* p = copy.get();
    return Value::Object(TypeOf<V>(), p, std::move(copy));
  }
  static constexpr SliceOps kOps{&Len, &Index, &Slice};
  static constexpr Type kType{Kind::kSlice, nullptr, &TypeOf<E>, nullptr, &kOps, nullptr, nullptr, nullptr};
};

template <class M>
struct MapType {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  static_assert(std::is_same_v<K, std::string> || std::is_integral_v<K>,
                "template maps have string or integer keys");
  static std::size_t Len(const void* o) { return o == nullptr ? 0 : static_cast<const M*>(o)->size(); }
  static std::optional<Value> Find(const void* o, const Value& key, const Owner& owner) {
    if (o == nullptr) return std::nullopt;
    const M& m = *static_cast<const M*>(o);
    typename M::const_iterator it;
    if constexpr (std::is_same_v<K, std::string>) {
      if constexpr (requires { m.find(key.AsString()); }) {
        it = m.find(key.AsString());
      } else {
        it = m.find(std::string(key.AsString()));
      }
    } else if constexpr (std::is_signed_v<K>) {
      it = m.find(static_cast<K>(key.AsInt()));
    } else {
      it = m.find(static_cast<K>(key.AsUint()));
    }
    if (it == m.end()) return std::nullopt;
    return Load(it->second, owner);
  }
  static void Entries(const void* o, const Owner& owner, std::vector<MapEntry>& out);
  static constexpr MapOps kOps{&Len, &Find, &Entries};
  static constexpr Type kType{Kind::kMap, nullptr, &TypeOf<V>, &TypeOf<K>, nullptr, &kOps, nullptr, nullptr};
};

template <class T>
struct PointerType {
  static constexpr Type kType{Kind::kPointer, nullptr, &TypeOf<T>, nullptr, nullptr, nullptr, nullptr, nullptr};
};

template <class T>
struct RecordType {
  static const RecordInfo* Info();
  static Value Zero();
  static constexpr Type kType{Kind::kStruct, nullptr, nullptr, nullptr, nullptr, nullptr, &Info,
                              std::is_default_constructible_v<T> ? &Zero : nullptr};
};

// ---- callables -------------------------------------------------------------------------------

template <class T>
struct IsVariadic : std::false_type {};
template <class T>
struct IsVariadic<Variadic<T>> : std::true_type {
  using Element = T;
};

template <class T>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, Error>> : std::true_type {
  using ValueType = T;
};

template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct CallableTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct CallableTraits<R(A...)> : CallableTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> : CallableTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> : CallableTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const noexcept> : CallableTraits<R (*)(A...)> {};

/// The C++ value of parameter type P read from an argument already checked against it.
template <class P>
decltype(auto) Arg(const Value& v);

template <class P>
const Type* ParamType() {
  using U = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<U, std::string_view>) {
    return BasicType(Kind::kString);
  } else if constexpr (std::is_pointer_v<U>) {
    return TypeOf<U>();
  } else {
    return TypeOf<U>();
  }
}

template <class R>
const Type* ResultType() {
  using U = std::remove_cvref_t<R>;
  if constexpr (IsExpected<U>::value) {
    return ResultType<typename IsExpected<U>::ValueType>();
  } else if constexpr (std::is_same_v<U, std::string_view>) {
    return BasicType(Kind::kString);
  } else {
    return TypeOf<U>();
  }
}

template <class R, class Tuple>
struct SignatureOf;
template <class R, class... A>
struct SignatureOf<R, std::tuple<A...>> {
  static Signature Make() {
    Signature sig;
    sig.result = ResultType<R>();
    sig.returns_error = IsExpected<std::remove_cvref_t<R>>::value;
    if constexpr (sizeof...(A) > 0) {
      using Last = std::remove_cvref_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
      sig.variadic = IsVariadic<Last>::value || std::is_same_v<Last, std::span<const Value>>;
    }
    (AddParam<A>(sig), ...);
    return sig;
  }
  template <class P>
  static void AddParam(Signature& sig) {
    using U = std::remove_cvref_t<P>;
    if constexpr (IsVariadic<U>::value) {
      sig.params.push_back(ParamType<typename IsVariadic<U>::Element>());
    } else if constexpr (std::is_same_v<U, std::span<const Value>>) {
      sig.params.push_back(InterfaceType());
    } else {
      sig.params.push_back(ParamType<P>());
    }
  }
};

/// Converts a callable's result into the function's result; `owner` keeps the receiver alive
/// for results that are references into it.
template <class R>
Expected<Value> WrapResult(R&& result, const Owner& owner) {
  using U = std::remove_cvref_t<R>;
  if constexpr (IsExpected<U>::value) {
    if (!result) return std::unexpected(result.error());
    if constexpr (std::is_void_v<typename IsExpected<U>::ValueType>) {
      return Value();
    } else {
      return WrapResult(std::move(*result), owner);
    }
  } else if constexpr (std::is_lvalue_reference_v<R> && !std::is_same_v<U, Value>) {
    return Load(result, owner);
  } else if constexpr (std::is_same_v<U, std::string_view>) {
    return Value::String(std::string(result));
  } else {
    return Store(std::forward<R>(result));
  }
}

template <class F, class... A, std::size_t... I>
Expected<Value> InvokeWithArgs(const F& f, std::span<const Value> args, const Owner& owner,
                               std::index_sequence<I...>, std::tuple<A...>*) {
  constexpr std::size_t kCount = sizeof...(A);
  auto arg = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) -> decltype(auto) {
    using P = std::tuple_element_t<J, std::tuple<A...>>;
    using U = std::remove_cvref_t<P>;
    if constexpr (IsVariadic<U>::value) {
      static_assert(J + 1 == kCount, "Variadic must be the last parameter");
      return U(args.subspan(J));
    } else if constexpr (std::is_same_v<U, std::span<const Value>>) {
      static_assert(J + 1 == kCount, "a span of values must be the last parameter");
      return args.subspan(J);
    } else {
      return Arg<P>(args[J]);
    }
  };
  using R = decltype(f(arg(std::integral_constant<std::size_t, I>{})...));
  if constexpr (std::is_lvalue_reference_v<R>) {
    return WrapResult<R>(f(arg(std::integral_constant<std::size_t, I>{})...), owner);
  } else {
    return WrapResult(f(arg(std::integral_constant<std::size_t, I>{})...), owner);
  }
}

}  // namespace detail

/// Declares a C++ struct's Go name, fields and methods to the template engine (see the file
/// comment). Fields are listed in the order Go would print them.
template <class T>
class Binding {
 public:
  /// The Go type name, such as "model.Entity"; it appears in %T and in error messages.
  Binding& Name(std::string name) {
    info_.name = std::move(name);
    return *this;
  }

  /// The Go package that defines the record, for writers of Go source that name the type:
  /// an import path, or for the tool's own records their directory in its source tree
  /// ("scripts/viewdocument"), which such a writer places below the record's module.
  Binding& Package(std::string package) {
    info_.package = std::move(package);
    return *this;
  }

  /// The record's own JSON text: `fn` takes `const T&` and returns Expected<std::string>.
  /// Writers of JSON from template values use it in place of the record's fields.
  template <class F>
  Binding& Json(F fn) {
    info_.json = [fn = std::move(fn)](const void* object) -> Expected<std::string> {
      return fn(*static_cast<const T*>(object));
    };
    return *this;
  }

  /// A field read from the data member `member`.
  template <class M>
  Binding& Field(std::string name, M T::*member) {
    static_assert(!std::is_function_v<M>, "use Method for member functions");
    info_.fields.push_back(FieldInfo{
        std::move(name), [member](const void* object, const Owner& owner) {
          return detail::Load(static_cast<const T*>(object)->*member, owner);
        }});
    return *this;
  }

  /// A field read through `getter`, a callable taking `const T&` and returning a reference into
  /// the object or into what it keeps alive: for a member C++ holds differently from Go, such
  /// as a shared record Go holds by value. Templates and value walks see an ordinary field.
  template <class G>
    requires(!std::is_member_pointer_v<G> && std::is_invocable_v<const G&, const T&>)
  Binding& Field(std::string name, G getter) {
    static_assert(std::is_lvalue_reference_v<std::invoke_result_t<const G&, const T&>>,
                  "a field getter returns a reference that outlives the call");
    info_.fields.push_back(FieldInfo{
        std::move(name), [getter = std::move(getter)](const void* object, const Owner& owner) {
          return detail::Load(getter(*static_cast<const T*>(object)), owner);
        }});
    return *this;
  }

  /// A field whose value `fn` computes from `const T&` on every read and returns by value: for
  /// a member whose C++ form is not the Go one, such as a JSON document Go holds as its decoded
  /// interface{}. It stands in its place among the fields, so templates, printing and value
  /// walks see an ordinary field.
  template <class F>
    requires std::is_invocable_r_v<Value, const F&, const T&>
  Binding& Accessor(std::string name, F fn) {
    info_.fields.push_back(FieldInfo{
        std::move(name), [fn = std::move(fn)](const void* object, const Owner&) -> Value {
          return fn(*static_cast<const T*>(object));
        }});
    return *this;
  }

  /// Go's embedded field: the bound record held in `member`, named by its type's own name
  /// (the Go name after the package's), whose fields (and the ones it promotes) this record
  /// promotes: templates read `.Path` of a record that embeds one with a Path field. A field
  /// of the record itself with the same name wins, as in Go.
  template <class M>
  Binding& Embedded(M T::*member) {
    static_assert(detail::BoundRecord<M>, "an embedded field holds a bound record");
    const RecordInfo& inner = *TypeOf<M>()->record();
    const std::size_t dot = inner.name.rfind('.');
    info_.fields.push_back(FieldInfo{
        dot == std::string::npos ? inner.name : inner.name.substr(dot + 1),
        [member](const void* object, const Owner& owner) {
          return detail::Load(static_cast<const T*>(object)->*member, owner);
        },
        true});
    const auto promote = [&](const FieldInfo& field) {
      info_.promoted.push_back(FieldInfo{
          field.name, [member, get = field.get](const void* object, const Owner& owner) {
            return get(&(static_cast<const T*>(object)->*member), owner);
          }});
    };
    for (const FieldInfo& field : inner.fields) promote(field);
    for (const FieldInfo& field : inner.promoted) promote(field);
    return *this;
  }

  /// Fields made elsewhere, appended in their order: the members a declared JSON table
  /// stores (json::Record<T>::GoFields(), platform/json/record.h), so a record's members are
  /// listed once for both.
  Binding& Fields(std::vector<FieldInfo> fields) {
    for (FieldInfo& field : fields) info_.fields.push_back(std::move(field));
    return *this;
  }

  /// A method: a const member function, or a callable taking `const T&` first. Its other
  /// parameters are the template arguments; a result that is a reference into the object is
  /// borrowed, any other result owned; an Expected result may fail the call.
  template <class M>
  Binding& Method(std::string name, M method) {
    if constexpr (std::is_member_function_pointer_v<M>) {
      using Traits = detail::CallableTraits<M>;
      auto call = [method](const void* object, const Owner& owner,
                           std::span<const Value> args) -> Expected<Value> {
        const T& self = *static_cast<const T*>(object);
        auto bound = [&](auto&&... a) -> decltype(auto) {
          return (self.*method)(std::forward<decltype(a)>(a)...);
        };
        using Args = typename Traits::Args;
        return detail::InvokeWithArgs(
            bound, args, owner, std::make_index_sequence<std::tuple_size_v<Args>>{},
            static_cast<Args*>(nullptr));
      };
      info_.methods.push_back(MethodInfo{
          std::move(name),
          detail::SignatureOf<typename Traits::Result, typename Traits::Args>::Make(), call});
    } else {
      using Traits = detail::CallableTraits<M>;
      using All = typename Traits::Args;
      static_assert(std::tuple_size_v<All> >= 1, "a method callable takes the record first");
      using Rest = decltype(DropFirst(static_cast<All*>(nullptr)));
      auto call = [method](const void* object, const Owner& owner,
                           std::span<const Value> args) -> Expected<Value> {
        const T& self = *static_cast<const T*>(object);
        auto bound = [&](auto&&... a) -> decltype(auto) {
          return method(self, std::forward<decltype(a)>(a)...);
        };
        return detail::InvokeWithArgs(bound, args, owner,
                                      std::make_index_sequence<std::tuple_size_v<Rest>>{},
                                      static_cast<Rest*>(nullptr));
      };
      info_.methods.push_back(MethodInfo{
          std::move(name), detail::SignatureOf<typename Traits::Result, Rest>::Make(), call});
    }
    return *this;
  }

  RecordInfo Release() && { return std::move(info_); }

 private:
  template <class First, class... Rest>
  static std::tuple<Rest...> DropFirst(std::tuple<First, Rest...>*);

  RecordInfo info_;
};

// ---- inline and template bodies --------------------------------------------------------------

template <class T>
const Type* TypeOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return BasicType(Kind::kBool);
  } else if constexpr (std::is_integral_v<U>) {
    return BasicType(detail::IntegerKind<U>());
  } else if constexpr (std::is_same_v<U, float>) {
    return BasicType(Kind::kFloat32);
  } else if constexpr (std::is_same_v<U, double>) {
    return BasicType(Kind::kFloat64);
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    return BasicType(Kind::kString);
  } else if constexpr (std::is_same_v<U, Value>) {
    return InterfaceType();
  } else if constexpr (std::is_same_v<U, Function>) {
    return FuncType();
  } else if constexpr (detail::IsVector<U>::value) {
    return &detail::SliceType<U>::kType;
  } else if constexpr (detail::IsMap<U>::value) {
    return &detail::MapType<U>::kType;
  } else if constexpr (detail::IsOptionalContainer<U>::value) {
    return TypeOf<typename U::value_type>();
  } else if constexpr (detail::PointerTraits<U>::kIsPointer) {
    using P = typename detail::PointerTraits<U>::Pointee;
    static_assert(detail::BoundRecord<P>, "template pointers point to bound records");
    return &detail::PointerType<P>::kType;
  } else {
    static_assert(detail::BoundRecord<U>,
                  "no template type for this C++ type: declare BindRecord(Binding<T>&) for it");
    return &detail::RecordType<U>::kType;
  }
}

template <class T>
Value Value::Borrow(const T& object) {
  return detail::Load(object, Owner());
}

template <class T>
Value Value::Ref(std::shared_ptr<const T> object) {
  const T& ref = *object;
  return detail::Load(ref, Owner(std::move(object)));
}

template <class T>
Value Value::Own(T object) {
  return detail::Store(std::move(object));
}

template <class T>
Value Value::Pointer(std::shared_ptr<const T> object) {
  const void* p = object.get();
  return Object(&detail::PointerType<std::remove_const_t<T>>::kType, p, std::move(object));
}

template <class T>
const T* Value::As() const {
  if (type_ != TypeOf<T>() || payload_.p == nullptr) return nullptr;
  return static_cast<const T*>(payload_.p);
}

template <class F>
Function Function::Of(F f) {
  using Traits = detail::CallableTraits<std::decay_t<F>>;
  using Args = typename Traits::Args;
  Signature sig = detail::SignatureOf<typename Traits::Result, Args>::Make();
  Body body = [f = std::move(f)](std::span<const Value> args) -> Expected<Value> {
    return detail::InvokeWithArgs(f, args, Owner(),
                                  std::make_index_sequence<std::tuple_size_v<Args>>{},
                                  static_cast<Args*>(nullptr));
  };
  return Function(std::move(sig), std::move(body));
}

template <class F>
Function Function::Nil() {
  using Traits = detail::CallableTraits<F>;
  Signature sig = detail::SignatureOf<typename Traits::Result, typename Traits::Args>::Make();
  return Function(std::make_shared<const Impl>(Impl{std::move(sig), Body()}));
}

template <class T>
T Variadic<T>::operator[](std::size_t i) const {
  return static_cast<T>(detail::Arg<T>(values_[i]));
}

namespace detail {

template <class T>
Value Load(const T& v, const Owner& owner) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_integral_v<U>) {
    constexpr Kind kKind = IntegerKind<U>();
    if constexpr (IsSignedKind(kKind)) {
      return Value::SizedInt(kKind, static_cast<std::int64_t>(v));
    } else {
      return Value::Uint(static_cast<std::uint64_t>(v), kKind);
    }
  } else if constexpr (std::is_same_v<U, float>) {
    return Value::Float32(v);
  } else if constexpr (std::is_same_v<U, double>) {
    return Value::Float(v);
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    return Value::StringView(std::string_view(v), owner);
  } else if constexpr (std::is_same_v<U, Value>) {
    return v.AsInterface();
  } else if constexpr (std::is_same_v<U, Function>) {
    return Value::Func(v);
  } else if constexpr (PointerTraits<U>::kIsPointer) {
    return Value::Object(TypeOf<U>(), PointerTraits<U>::Get(v), owner);
  } else {
    return Value::Object(TypeOf<U>(), &v, owner);
  }
}

template <class T>
Value Store(T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return std::forward<T>(v);
  } else if constexpr (std::is_arithmetic_v<U>) {
    return Load(v, Owner());
  } else if constexpr (std::is_same_v<U, std::string>) {
    return Value::String(std::forward<T>(v));
  } else if constexpr (std::is_same_v<U, std::string_view> || std::is_same_v<U, const char*>) {
    return Value::String(std::string(v));
  } else if constexpr (std::is_same_v<U, Function>) {
    return Value::Func(std::forward<T>(v));
  } else if constexpr (std::is_same_v<U, ValueMap>) {
    return Value::Map(std::forward<T>(v));
  } else if constexpr (std::is_same_v<U, ValueList>) {
    return Value::List(std::forward<T>(v));
  } else if constexpr (PointerTraits<U>::kIsPointer && !std::is_pointer_v<U>) {
    auto holder = std::make_shared<const U>(std::forward<T>(v));
    const void* p = PointerTraits<U>::Get(*holder);
    return Value::Object(TypeOf<U>(), p, Owner(std::move(holder)));
  } else {
    static_assert(!std::is_pointer_v<U>, "return a shared_ptr, not a raw pointer");
    auto holder = std::make_shared<const U>(std::forward<T>(v));
    const void* p = holder.get();
    return Value::Object(TypeOf<U>(), p, Owner(std::move(holder)));
  }
}

template <class M>
void MapType<M>::Entries(const void* o, const Owner& owner, std::vector<MapEntry>& out) {
  if (o == nullptr) return;
  const M& m = *static_cast<const M*>(o);
  out.reserve(out.size() + m.size());
  if constexpr (IsOrderedMap<M>::value) {
    for (const auto& [k, v] : m) out.push_back(MapEntry{Load(k, owner), Load(v, owner)});
  } else {
    std::vector<const typename M::value_type*> sorted;
    sorted.reserve(m.size());
    for (const auto& entry : m) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : sorted) out.push_back(MapEntry{Load(entry->first, owner), Load(entry->second, owner)});
  }
}

template <class T>
const RecordInfo* RecordType<T>::Info() {
  // Built on first use and never changed afterwards, like a vtable.
  static const RecordInfo info = [] {
    Binding<T> binding;
    BindRecord(binding);
    RecordInfo built = std::move(binding).Release();
    if (built.name.empty()) built.name = "record";
    return built;
  }();
  return &info;
}

template <class T>
Value RecordType<T>::Zero() {
  if constexpr (std::is_default_constructible_v<T>) {
    return Store(T{});
  } else {
    return Value();
  }
}

template <class P>
decltype(auto) Arg(const Value& v) {
  using U = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<U, Value>) {
    return Value(v);
  } else if constexpr (std::is_same_v<U, bool>) {
    return v.AsBool();
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (IsSignedKind(IntegerKind<U>())) {
      return static_cast<U>(v.AsInt());
    } else {
      return static_cast<U>(v.AsUint());
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    return static_cast<U>(v.AsFloat());
  } else if constexpr (std::is_same_v<U, std::string_view>) {
    return v.AsString();
  } else if constexpr (std::is_same_v<U, std::string>) {
    return std::string(v.AsString());
  } else if constexpr (std::is_same_v<U, Function>) {
    return v.AsFunction();
  } else if constexpr (std::is_pointer_v<U>) {
    return static_cast<U>(v.object());
  } else if constexpr (PointerTraits<U>::kIsPointer) {
    using Pointee = typename PointerTraits<U>::Pointee;
    static_assert(std::is_same_v<U, std::shared_ptr<const Pointee>>,
                  "pointer parameters are raw pointers or shared_ptr<const T>");
    return std::shared_ptr<const Pointee>(v.owner(), static_cast<const Pointee*>(v.object()));
  } else {
    // Containers and records by const reference; a nil slice or map reads as an empty one.
    if constexpr (IsVector<U>::value || IsMap<U>::value) {
      if (v.object() == nullptr) {
        static const U kEmpty{};
        return static_cast<const U&>(kEmpty);
      }
    }
    return static_cast<const U&>(*static_cast<const U*>(v.object()));
  }
}

}  // namespace detail
}  // namespace vorn::gotemplate
