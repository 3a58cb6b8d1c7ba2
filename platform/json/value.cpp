#include "platform/json/value.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/gosem/utf8.h"
#include "platform/json/number.h"
#include "platform/json/raw.h"

namespace vorn::json {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
    case Kind::kRaw:
      return "raw";
  }
  return "unknown";
}

Value::Value(Array elements) : kind_(static_cast<std::uint8_t>(Kind::kArray)) {
  ::new (static_cast<void*>(bytes_)) Array(std::move(elements));
}

Value::Value(Object members) : kind_(static_cast<std::uint8_t>(Kind::kObject)) {
  ::new (static_cast<void*>(bytes_)) Object(std::move(members));
}

void Value::SetText(Kind kind, std::string_view text) {
  if (text.size() <= kInlineText) {
    // An empty view may have no data at all, and memcpy from null is undefined even for 0 bytes.
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    text_size_ = static_cast<std::uint8_t>(text.size());
  } else {
    const std::size_t size = text.size();
    char* block = static_cast<char*>(::operator new(sizeof size + size));
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof size, text.data(), size);
    std::memcpy(bytes_, &block, sizeof block);
    text_size_ = kHeapText;
  }
  kind_ = static_cast<std::uint8_t>(kind);
}

std::string_view Value::Text() const {
  if (text_size_ != kHeapText) return std::string_view(bytes_, text_size_);
  const char* block = TextBlock();
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  return std::string_view(block + sizeof size, size);
}

void Value::ReleaseShallow() noexcept {
  if (text_size_ == kHeapText) {
    ::operator delete(TextBlock());
  } else if (is_array()) {
    ContainerIn<Array>()->~Array();
  } else if (is_object()) {
    ContainerIn<Object>()->~Object();
  }
  std::memset(bytes_, 0, sizeof bytes_);
  text_size_ = 0;
  kind_ = 0;
}

namespace {

// The children of an array or object value: its elements, or its members' values.
std::size_t ChildCount(const Value& value) {
  if (const Array* elements = value.IfArray()) return elements->size();
  if (const Object* members = value.IfObject()) return members->size();
  return 0;
}

Value& ChildAt(Value& value, std::size_t i) {
  if (Array* elements = value.IfArray()) return (*elements)[i];
  return (*value.IfObject())[i].value;
}

bool HasGrandchildren(Value& value) {
  const std::size_t count = ChildCount(value);
  for (std::size_t i = 0; i < count; ++i) {
    if (ChildCount(ChildAt(value, i)) > 0) return true;
  }
  return false;
}

// Releases the last child (with its key), which holds no children of its own.
void DropLastChild(Value& value) noexcept {
  if (Array* elements = value.IfArray()) {
    elements->pop_back();
  } else {
    value.IfObject()->pop_back();
  }
}

}  // namespace

void Value::Destroy() noexcept {
  if (!HasGrandchildren(*this)) {
    ReleaseShallow();
    return;
  }
  // A value nested to any depth is released without recursion and without allocating: the
  // tree is reshaped as it goes, the way a binary tree is released by right rotations. The
  // first child of each value is its "right" link, the others its "left" children, taken
  // from the back. A left child without children is released at once. One with children
  // takes the current value's place: the current value moves into that child's first slot,
  // and the child's old first child into the slot the child left. When only the first child
  // is left, the current value is released and its first child is next. Every rotation puts
  // one more value on the chain of first children, which loses values only by releasing
  // them, so the whole release takes time linear in the number of values.
  Value current(std::move(*this));
  for (;;) {
    std::size_t count = ChildCount(current);
    while (count > 1 && ChildCount(ChildAt(current, count - 1)) == 0) {
      DropLastChild(current);
      --count;
    }
    if (count > 1) {
      Value child(std::move(ChildAt(current, count - 1)));
      ChildAt(current, count - 1) = std::move(ChildAt(child, 0));
      ChildAt(child, 0) = std::move(current);
      current = std::move(child);
      continue;
    }
    Value next;
    if (count == 1) next = std::move(ChildAt(current, 0));
    current.ReleaseShallow();
    // A next value without children is released by its own destructor.
    if (ChildCount(next) == 0) return;
    current = std::move(next);
  }
}

Value::Value(const Value& other) {
  // Each pending pair is a destination already given its kind and a container of the right
  // size, and the source it still needs to copy. Containers are sized up front, so the
  // destination pointers stay valid. The copy is built in `root` so that a failure to
  // allocate releases what was built.
  std::vector<std::pair<Value*, const Value*>> pending;
  const auto copy_shallow = [&pending](Value& to, const Value& from) {
    if (const Array* elements = from.IfArray()) {
      Array* copy = ::new (static_cast<void*>(to.bytes_)) Array(elements->size());
      to.kind_ = from.kind_;
      for (std::size_t i = 0; i < elements->size(); ++i) {
        pending.emplace_back(&(*copy)[i], &(*elements)[i]);
      }
    } else if (const Object* members = from.IfObject()) {
      Object* copy = ::new (static_cast<void*>(to.bytes_)) Object();
      to.kind_ = from.kind_;
      copy->reserve(members->size());
      for (const Member& member : *members) {
        pending.emplace_back(&copy->emplace_back(Member{member.key, Value()}).value, &member.value);
      }
    } else if (from.is_number() || from.is_string() || from.is_raw()) {
      to.SetText(from.kind(), from.Text());
    } else {
      to.kind_ = from.kind_;  // null or bool
      to.bytes_[0] = from.bytes_[0];
    }
  };
  Value root;
  copy_shallow(root, other);
  while (!pending.empty()) {
    const auto [to, from] = pending.back();
    pending.pop_back();
    copy_shallow(*to, *from);
  }
  TakeFrom(root);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

std::string Value::FormatSigned(std::int64_t n) { return FormatInt(n); }
std::string Value::FormatUnsigned(std::uint64_t n) { return FormatUint(n); }

Expected<Value> Value::FromDouble(double value) {
  VORN_ASSIGN_OR_RETURN(std::string text, FormatFloat(value), "");
  Value number;
  number.SetText(Kind::kNumber, text);
  return number;
}

Expected<Value> Value::FromNumberLiteral(std::string_view literal) {
  if (!IsNumberLiteral(literal)) {
    std::string message = "json: invalid number literal \"";
    message.append(literal);
    message.push_back('"');
    return Fail(std::move(message), ErrorCode::kInvalidArgument);
  }
  Value number;
  number.SetText(Kind::kNumber, literal);
  return number;
}

Expected<Value> Value::FromRawText(std::string_view text) {
  Expected<std::string> compact = Compact(text, HtmlEscaping::kRaw);
  if (!compact) return Fail(std::move(compact).error());
  Value raw;
  raw.SetText(Kind::kRaw, *compact);
  return raw;
}

std::optional<bool> Value::IfBool() const {
  if (is_bool()) return bytes_[0] != 0;
  return std::nullopt;
}

std::optional<std::string_view> Value::IfNumber() const {
  if (is_number()) return Text();
  return std::nullopt;
}

std::optional<std::string_view> Value::IfString() const {
  if (is_string()) return Text();
  return std::nullopt;
}

std::optional<std::string_view> Value::IfRaw() const {
  if (is_raw()) return Text();
  return std::nullopt;
}

const Array* Value::IfArray() const { return is_array() ? ContainerIn<Array>() : nullptr; }
Array* Value::IfArray() { return is_array() ? ContainerIn<Array>() : nullptr; }
const Object* Value::IfObject() const { return is_object() ? ContainerIn<Object>() : nullptr; }
Object* Value::IfObject() { return is_object() ? ContainerIn<Object>() : nullptr; }

Error Value::WrongKind(Kind wanted) const {
  std::string message = "json: cannot read ";
  message.append(KindName(kind()));
  message.append(" as ");
  message.append(KindName(wanted));
  return Error(std::move(message), ErrorCode::kInvalidArgument);
}

Expected<bool> Value::AsBool() const {
  if (is_bool()) return bytes_[0] != 0;
  return Fail(WrongKind(Kind::kBool));
}

Expected<std::string_view> Value::AsString() const {
  if (is_string()) return Text();
  return Fail(WrongKind(Kind::kString));
}

static Error NumberError(std::string_view literal, std::string_view problem) {
  std::string message = "json: number ";
  message.append(literal);
  message.push_back(' ');
  message.append(problem);
  return Error(std::move(message), ErrorCode::kInvalidArgument);
}

// Integer reads accept what strconv.ParseInt/ParseUint accept of a JSON literal: digits only,
// so a fraction or an exponent fails even when the value is whole.
template <class Int>
static Expected<Int> ParseInteger(std::string_view literal, std::string_view type_name) {
  Int result{};
  const char* end = literal.data() + literal.size();
  const std::from_chars_result parsed = std::from_chars(literal.data(), end, result);
  if (parsed.ec == std::errc::result_out_of_range) {
    return Fail(NumberError(literal, std::string("out of range for ").append(type_name)));
  }
  if (parsed.ec != std::errc() || parsed.ptr != end) {
    return Fail(NumberError(literal, std::string("is not an integer of type ").append(type_name)));
  }
  return result;
}

Expected<std::int64_t> Value::AsInt64() const {
  if (!is_number()) return Fail(WrongKind(Kind::kNumber));
  return ParseInteger<std::int64_t>(Text(), "int64");
}

Expected<std::uint64_t> Value::AsUint64() const {
  if (!is_number()) return Fail(WrongKind(Kind::kNumber));
  return ParseInteger<std::uint64_t>(Text(), "uint64");
}

// The n for which the literal's magnitude lies in [10^(n-1), 10^n) ("0.05" gives -1, "12e3"
// gives 5), or nullopt for a literal whose digits are all zero. Only its sign matters: it tells
// an underflow from an overflow when the conversion is out of range.
static std::optional<long long> LeadingDigitExponent(std::string_view literal) {
  std::size_t i = literal.starts_with('-') ? 1 : 0;
  long long position = 0;  // exponent of the digit at i, counted from the decimal point
  std::size_t integer_digits = 0;
  while (i + integer_digits < literal.size() && literal[i + integer_digits] >= '0' &&
         literal[i + integer_digits] <= '9') {
    ++integer_digits;
  }
  std::optional<long long> first;
  for (std::size_t k = 0; k < integer_digits; ++k) {
    if (literal[i + k] != '0') {
      first = static_cast<long long>(integer_digits - k);
      break;
    }
  }
  i += integer_digits;
  if (!first && i < literal.size() && literal[i] == '.') {
    ++i;
    for (; i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; ++i) {
      --position;
      if (literal[i] != '0') {
        first = position + 1;
        break;
      }
    }
  }
  if (!first) return std::nullopt;
  const std::size_t e = literal.find_first_of("eE");
  if (e == std::string_view::npos) return first;
  long long exponent = 0;
  std::string_view digits = literal.substr(e + 1);
  const bool negative = digits.starts_with('-');
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  for (char c : digits) {
    exponent =
        std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);  // saturates: only the sign matters
  }
  return *first + (negative ? -exponent : exponent);
}

Expected<double> Value::AsDouble() const {
  if (!is_number()) return Fail(WrongKind(Kind::kNumber));
  const std::string_view literal = Text();
  double result = 0;
  const char* end = literal.data() + literal.size();
  const std::from_chars_result parsed = std::from_chars(literal.data(), end, result);
  if (parsed.ec == std::errc::result_out_of_range) {
    // from_chars reports both ends of the range; Go rounds a too small magnitude to zero and
    // fails only on overflow.
    const std::optional<long long> exponent = LeadingDigitExponent(literal);
    if (!exponent || *exponent <= 0) return literal.starts_with('-') ? -0.0 : 0.0;
    return Fail(NumberError(literal, "out of range for float64"));
  }
  VORN_CHECK(parsed.ec == std::errc() && parsed.ptr == end, "number literal does not parse");
  return result;
}

const Value* Value::Find(std::string_view key) const {
  const Object* members = IfObject();
  if (members == nullptr) return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).Find(key));
}

// Case-insensitive comparison of an object key with a field name as Go's decoder applies it:
// simple case folding, which for the letters that matter in field names means ASCII case plus
// the two non-ASCII characters that fold to ASCII letters (U+212A to k, U+017F to s).
bool KeyMatchesFold(std::string_view key, std::string_view name) {
  const auto fold_ascii = [](char32_t r) -> char32_t {
    if (r >= 'A' && r <= 'Z') return r + ('a' - 'A');
    if (r == 0x212A) return 'k';
    if (r == 0x017F) return 's';
    return r;
  };
  while (!key.empty() && !name.empty()) {
    const gosem::DecodedRune a = gosem::DecodeRune(key);
    const gosem::DecodedRune b = gosem::DecodeRune(name);
    const auto a_size = static_cast<std::size_t>(a.size);
    const auto b_size = static_cast<std::size_t>(b.size);
    if (a.rune == gosem::kRuneError || b.rune == gosem::kRuneError) {
      // Invalid bytes compare as bytes.
      if (key.substr(0, a_size) != name.substr(0, b_size)) return false;
    } else if (fold_ascii(a.rune) != fold_ascii(b.rune)) {
      return false;
    }
    key.remove_prefix(a_size);
    name.remove_prefix(b_size);
  }
  return key.empty() && name.empty();
}

const Value* Value::FindFold(std::string_view name) const {
  const Object* members = IfObject();
  if (members == nullptr) return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (KeyMatchesFold(it->key, name)) return &it->value;
  }
  return nullptr;
}

void Value::Add(std::string key, Value value) {
  Object* members = IfObject();
  if (members == nullptr) {
    throw Panic(std::string("json: Add on a ").append(KindName(kind())).append(" value"));
  }
  members->push_back(Member{std::move(key), std::move(value)});
}

void Value::Set(std::string key, Value value) {
  Object* members = IfObject();
  if (members == nullptr) {
    throw Panic(std::string("json: Set on a ").append(KindName(kind())).append(" value"));
  }
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  members->push_back(Member{std::move(key), std::move(value)});
}

void Value::Push(Value element) {
  Array* elements = IfArray();
  if (elements == nullptr) {
    throw Panic(std::string("json: Push on a ").append(KindName(kind())).append(" value"));
  }
  elements->push_back(std::move(element));
}

void Value::SortMembers() {
  Object* members = IfObject();
  if (members == nullptr) return;
  // std::string compares through char_traits<char>, which orders as unsigned bytes, the order
  // Go uses for map keys.
  std::stable_sort(members->begin(), members->end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
}

void Value::SortKeysDeep() {
  // An explicit work list instead of recursion, for the same reason as the destructor.
  std::vector<Value*> pending{this};
  while (!pending.empty()) {
    Value* value = pending.back();
    pending.pop_back();
    if (Array* elements = value->IfArray()) {
      for (Value& element : *elements) pending.push_back(&element);
      continue;
    }
    Object* members = value->IfObject();
    if (members == nullptr) continue;
    value->SortMembers();
    // Of equal keys (now adjacent, in input order) the last one stays, as in a decoded map.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members->size(); ++i) {
      if (i + 1 < members->size() && (*members)[i + 1].key == (*members)[i].key) continue;
      if (kept != i) (*members)[kept] = std::move((*members)[i]);
      ++kept;
    }
    members->erase(members->begin() + static_cast<std::ptrdiff_t>(kept), members->end());
    for (Member& member : *members) pending.push_back(&member.value);
  }
}

bool operator==(const Value& a, const Value& b) { return (a <=> b) == 0; }

// Compares two values without looking into arrays and objects beyond their kind.
static std::strong_ordering CompareShallow(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return a.kind() <=> b.kind();
  switch (a.kind()) {
    case Kind::kBool:
      return *a.IfBool() <=> *b.IfBool();
    case Kind::kNumber:
      return *a.IfNumber() <=> *b.IfNumber();
    case Kind::kString:
      return *a.IfString() <=> *b.IfString();
    case Kind::kRaw:
      return *a.IfRaw() <=> *b.IfRaw();
    default:
      return std::strong_ordering::equal;
  }
}

std::strong_ordering operator<=>(const Value& a, const Value& b) {
  // A depth-first walk of both values in step, with an explicit stack: the first difference in
  // document order decides; of two containers whose common part is equal, the shorter is less.
  struct Frame {
    const Value* a;
    const Value* b;
    std::size_t next;
  };
  const auto size_of = [](const Value& v) {
    return v.is_array() ? v.IfArray()->size() : v.IfObject()->size();
  };
  if (const std::strong_ordering order = CompareShallow(a, b); order != 0) return order;
  if (!a.is_array() && !a.is_object()) return std::strong_ordering::equal;
  std::vector<Frame> stack{{&a, &b, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t size_a = size_of(*top.a);
    const std::size_t size_b = size_of(*top.b);
    const std::size_t i = top.next++;
    if (i == std::min(size_a, size_b)) {
      if (size_a != size_b) return size_a <=> size_b;
      stack.pop_back();
      continue;
    }
    const Value* child_a = nullptr;
    const Value* child_b = nullptr;
    if (top.a->is_array()) {
      child_a = &(*top.a->IfArray())[i];
      child_b = &(*top.b->IfArray())[i];
    } else {
      const Member& member_a = (*top.a->IfObject())[i];
      const Member& member_b = (*top.b->IfObject())[i];
      if (const std::strong_ordering keys = member_a.key <=> member_b.key; keys != 0) return keys;
      child_a = &member_a.value;
      child_b = &member_b.value;
    }
    if (const std::strong_ordering order = CompareShallow(*child_a, *child_b); order != 0) {
      return order;
    }
    if (child_a->is_array() || child_a->is_object()) stack.push_back(Frame{child_a, child_b, 0});
  }
  return std::strong_ordering::equal;
}

std::strong_ordering operator<=>(const Member& a, const Member& b) {
  if (const std::strong_ordering keys = a.key <=> b.key; keys != 0) return keys;
  return a.value <=> b.value;
}

}  // namespace vorn::json
