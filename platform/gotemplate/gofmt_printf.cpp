#include "platform/gotemplate/gofmt_printf.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"

namespace vorn::gotemplate {
namespace {

constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
constexpr int kMaxWidth = 1000000;  // larger widths and precisions are treated as absent

struct Flags {
  bool wid_present = false;
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // %+v
  bool sharp_v = false;  // %#v
  int wid = 0;
  int prec = 0;
};

// One Sprint/Sprintf call: the output buffer and the flags of the verb being formatted.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  void DoPrintf(std::string_view format, std::span<const Value> args);
  void DoPrint(std::span<const Value> args);
  void DoPrintln(std::span<const Value> args);
  void PrintArg(const Value& arg, char32_t verb);

 private:
  // ---- padding --------------------------------------------------------------------------------
  void WritePadding(int n) {
    if (n <= 0) return;
    out_.append(static_cast<std::size_t>(n), f_.zero ? '0' : ' ');
  }
  void Pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      out_ += s;
      return;
    }
    const int width = f_.wid - static_cast<int>(gosem::RuneCount(s));
    if (!f_.minus) {
      WritePadding(width);
      out_ += s;
    } else {
      out_ += s;
      WritePadding(width);
    }
  }
  void WriteRune(char32_t r) { gosem::EncodeRune(out_, r); }

  // ---- basic formatting -----------------------------------------------------------------------
  void FmtBoolean(bool v) { Pad(v ? "true" : "false"); }
  void FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits);
  void FmtUnicode(std::uint64_t u);
  void FmtC(std::uint64_t c);
  void FmtQc(std::uint64_t c);
  void FmtFloat(double v, int size, char verb, int prec);
  std::string_view Truncate(std::string_view s) const;
  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtSbx(std::string_view s, std::string_view digits);
  void FmtQ(std::string_view s);
  void Fmt0x64(std::uint64_t v, bool leading0x) {
    const bool sharp = f_.sharp;
    f_.sharp = leading0x;
    FmtInteger(v, 16, false, 'v', kLowerDigits);
    f_.sharp = sharp;
  }

  // ---- by kind --------------------------------------------------------------------------------
  void PrintBool(bool v, char32_t verb, const Value& arg);
  void PrintInteger(std::uint64_t v, bool is_signed, char32_t verb, const Value& arg);
  void PrintFloat(double v, int size, char32_t verb, const Value& arg);
  void PrintString(std::string_view v, char32_t verb, const Value& arg);
  void PrintBytes(std::string_view bytes, char32_t verb, const std::string& type_name);
  void PrintPointer(const Value& value, char32_t verb);
  static bool IsByteSlice(const Value& value);
  void PrintByteSlice(const Value& value, char32_t verb);
  struct Open;
  void PrintValue(const Value& value, char32_t verb, int depth);
  void PrintOne(Value value, char32_t verb, int depth, std::vector<Open>& open);
  bool HandleMethods(const Value& value, char32_t verb);
  void BadVerb(char32_t verb, const Value& arg);

  std::string& out_;
  Flags f_;
  bool erroring_ = false;
  bool reordered_ = false;
  bool good_arg_num_ = true;
};

void Printer::FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb,
                         std::string_view digits) {
  const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  if (negative) u = 0 - u;

  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    if (prec == 0 && u == 0) {
      // Precision 0 prints nothing for zero, but still pads.
      const bool zero = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = zero;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }

  char digit_buf[64];
  int n = 0;
  const auto b = static_cast<std::uint64_t>(base);
  do {
    digit_buf[n++] = digits[u % b];
    u /= b;
  } while (u != 0);

  // Assembled left to right: sign, "0o", the '#' prefix, zeros up to the precision, digits.
  std::string buf;
  buf.reserve(static_cast<std::size_t>(std::max(prec, n)) + 6);
  if (negative) {
    buf.push_back('-');
  } else if (f_.plus) {
    buf.push_back('+');
  } else if (f_.space) {
    buf.push_back(' ');
  }
  if (verb == 'O') buf += "0o";
  const int zeros = std::max(prec - n, 0);
  if (f_.sharp) {
    if (base == 2) {
      buf += "0b";
    } else if (base == 16) {
      buf.push_back('0');
      buf.push_back(digits[16]);
    } else if (base == 8 && zeros == 0 && digit_buf[n - 1] != '0') {
      buf.push_back('0');
    }
  }
  buf.append(static_cast<std::size_t>(zeros), '0');
  while (n > 0) buf.push_back(digit_buf[--n]);

  const bool zero = f_.zero;
  f_.zero = false;
  Pad(buf);
  f_.zero = zero;
}

void Printer::FmtUnicode(std::uint64_t u) {
  int prec = 4;
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  const std::uint64_t original = u;
  char hex[16];
  int n = 0;
  do {
    hex[n++] = kUpperDigits[u & 0xF];
    u >>= 4;
  } while (u != 0);
  std::string buf = "U+";
  for (int i = n; i < prec; ++i) buf.push_back('0');
  while (n > 0) buf.push_back(hex[--n]);
  if (f_.sharp && original <= gosem::kMaxRune && gosem::IsPrint(static_cast<char32_t>(original))) {
    buf += " '";
    gosem::EncodeRune(buf, static_cast<char32_t>(original));
    buf.push_back('\'');
  }
  const bool zero = f_.zero;
  f_.zero = false;
  Pad(buf);
  f_.zero = zero;
}

void Printer::FmtC(std::uint64_t c) {
  const char32_t r = c > gosem::kMaxRune ? gosem::kRuneError : static_cast<char32_t>(c);
  std::string buf;
  gosem::EncodeRune(buf, r);
  Pad(buf);
}

void Printer::FmtQc(std::uint64_t c) {
  const char32_t r = c > gosem::kMaxRune ? gosem::kRuneError : static_cast<char32_t>(c);
  std::string buf;
  if (f_.plus) {
    gosem::AppendQuoteRuneToASCII(buf, r);
  } else {
    gosem::AppendQuoteRune(buf, r);
  }
  Pad(buf);
}

void Printer::FmtFloat(double v, int size, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  // num holds a leading sign: the formatted number's own, or '+' standing for none.
  std::string num = "+";
  gosem::AppendFloat(num, v, verb, prec, size);
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  } else {
    num[0] = '+';
  }
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    // Infinities and NaN are not numbers to pad with zeros.
    const bool zero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = zero;
    return;
  }
  if (f_.sharp && verb != 'b') {
    // %#g and friends keep the decimal point and trailing zeros.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;
      num.push_back('.');
    }
    for (; digits > 0; --digits) num.push_back('0');
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      out_.push_back(num[0]);
      WritePadding(f_.wid - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

std::string_view Printer::Truncate(std::string_view s) const {
  if (!f_.prec_present) return s;
  int n = f_.prec;
  for (std::size_t i = 0; i < s.size();) {
    if (--n < 0) return s.substr(0, i);
    const auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : static_cast<std::size_t>(gosem::DecodeRune(s.substr(i)).size);
  }
  return s;
}

void Printer::FmtSbx(std::string_view s, std::string_view digits) {
  int length = static_cast<int>(s.size());
  if (f_.prec_present && f_.prec < length) length = f_.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    out_.push_back('0');
    out_.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      out_.push_back(' ');
      if (f_.sharp) {
        out_.push_back('0');
        out_.push_back(digits[16]);
      }
    }
    const auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    out_.push_back(digits[c >> 4]);
    out_.push_back(digits[c & 0xF]);
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void Printer::FmtQ(std::string_view s) {
  s = Truncate(s);
  if (f_.sharp && gosem::CanBackquote(s)) {
    std::string quoted = "`";
    quoted += s;
    quoted += '`';
    Pad(quoted);
    return;
  }
  std::string quoted;
  if (f_.plus) {
    gosem::AppendQuoteToASCII(quoted, s);
  } else {
    gosem::AppendQuote(quoted, s);
  }
  Pad(quoted);
}

void Printer::BadVerb(char32_t verb, const Value& arg) {
  erroring_ = true;
  out_ += "%!";
  WriteRune(verb);
  out_.push_back('(');
  if (arg.kind() != Kind::kInvalid) {
    out_ += arg.TypeName();
    out_.push_back('=');
    PrintArg(arg, 'v');
  } else {
    out_ += "<nil>";
  }
  out_.push_back(')');
  erroring_ = false;
}

void Printer::PrintBool(bool v, char32_t verb, const Value& arg) {
  if (verb == 't' || verb == 'v') {
    FmtBoolean(v);
  } else {
    BadVerb(verb, arg);
  }
}

void Printer::PrintInteger(std::uint64_t v, bool is_signed, char32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v && !is_signed) {
        Fmt0x64(v, true);
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd': FmtInteger(v, 10, is_signed, verb, kLowerDigits); return;
    case 'b': FmtInteger(v, 2, is_signed, verb, kLowerDigits); return;
    case 'o':
    case 'O': FmtInteger(v, 8, is_signed, verb, kLowerDigits); return;
    case 'x': FmtInteger(v, 16, is_signed, verb, kLowerDigits); return;
    case 'X': FmtInteger(v, 16, is_signed, verb, kUpperDigits); return;
    case 'c': FmtC(v); return;
    case 'q': FmtQc(v); return;
    case 'U': FmtUnicode(v); return;
    default: BadVerb(verb, arg); return;
  }
}

void Printer::PrintFloat(double v, int size, char32_t verb, const Value& arg) {
  switch (verb) {
    case 'v': FmtFloat(v, size, 'g', -1); return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloat(v, size, static_cast<char>(verb), -1); return;
    case 'f':
    case 'e':
    case 'E': FmtFloat(v, size, static_cast<char>(verb), 6); return;
    case 'F': FmtFloat(v, size, 'f', 6); return;
    default: BadVerb(verb, arg); return;
  }
}

void Printer::PrintString(std::string_view v, char32_t verb, const Value& arg) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(v);
      } else {
        FmtS(v);
      }
      return;
    case 's': FmtS(v); return;
    case 'x': FmtSbx(v, kLowerDigits); return;
    case 'X': FmtSbx(v, kUpperDigits); return;
    case 'q': FmtQ(v); return;
    default: BadVerb(verb, arg); return;
  }
}

void Printer::PrintBytes(std::string_view bytes, char32_t verb, const std::string& type_name) {
  switch (verb) {
    case 's': Pad(Truncate(bytes)); return;
    case 'x': FmtSbx(bytes, kLowerDigits); return;
    case 'X': FmtSbx(bytes, kUpperDigits); return;
    case 'q': FmtQ(bytes); return;
    default:
      static_cast<void>(type_name);
      return;
  }
}

// Go's []byte, which fmt prints without reflection when it is the operand itself.
bool Printer::IsByteSlice(const Value& value) {
  return value.kind() == Kind::kSlice && value.type()->elem() == BasicType(Kind::kUint8);
}

void Printer::PrintByteSlice(const Value& value, char32_t verb) {
  const std::size_t n = value.Len();
  switch (verb) {
    case 'v':
    case 'd':
      if (f_.sharp_v) {
        out_ += "[]byte";
        if (value.IsNil()) {
          out_ += "(nil)";
          return;
        }
        out_.push_back('{');
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out_ += ", ";
          Fmt0x64(value.Index(i).AsUint(), true);
        }
        out_.push_back('}');
        return;
      }
      out_.push_back('[');
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out_.push_back(' ');
        FmtInteger(value.Index(i).AsUint(), 10, false, verb, kLowerDigits);
      }
      out_.push_back(']');
      return;
    default:
      // %s %q %x %X print the bytes as text; any other verb goes to each byte.
      PrintValue(value, verb, 0);
      return;
  }
}

void Printer::PrintPointer(const Value& value, char32_t verb) {
  const auto u = reinterpret_cast<std::uintptr_t>(value.object());
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        out_.push_back('(');
        out_ += value.TypeName();
        out_ += ")(";
        if (u == 0) {
          out_ += "nil";
        } else {
          Fmt0x64(u, true);
        }
        out_.push_back(')');
      } else if (u == 0) {
        Pad("<nil>");
      } else {
        Fmt0x64(u, !f_.sharp);
      }
      return;
    case 'p': Fmt0x64(u, !f_.sharp); return;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X': PrintInteger(u, false, verb, value); return;
    default: BadVerb(verb, value); return;
  }
}

// Go's Stringer and error interfaces: a record with a niladic String or Error method that
// returns a string prints as that string for %v %s %q %x %X.
bool Printer::HandleMethods(const Value& value, char32_t verb) {
  if (erroring_) return false;
  if (verb == 'w') {
    // %w wraps an error in fmt.Errorf only; Sprintf refuses the whole operand.
    BadVerb(verb, value);
    return true;
  }
  if (f_.sharp_v) return false;
  if (verb != 'v' && verb != 's' && verb != 'x' && verb != 'X' && verb != 'q') return false;
  Value record = value;
  if (value.kind() == Kind::kPointer) {
    record = value.IsNil() ? Value() : value.Elem();
  } else if (value.kind() != Kind::kStruct) {
    return false;
  }
  const Type* struct_type = value.kind() == Kind::kPointer ? value.type()->elem() : value.type();
  if (struct_type->kind != Kind::kStruct) return false;
  const RecordInfo* info = struct_type->record();
  const MethodInfo* method = info->FindMethod("Error");
  const char* method_name = "Error";
  if (method == nullptr || !method->signature.params.empty()) {
    method = info->FindMethod("String");
    method_name = "String";
  }
  if (method == nullptr || !method->signature.params.empty() ||
      method->signature.result != BasicType(Kind::kString)) {
    return false;
  }
  if (!record.IsValid()) {
    // Go recovers the nil dereference of a value method called through a nil pointer.
    out_ += "<nil>";
    return true;
  }
  Expected<Value> text = method->call(record.object(), record.owner(), {});
  if (!text) {
    out_ += "%!";
    WriteRune(verb);
    out_ += "(PANIC=";
    out_ += method_name;
    out_ += " method: ";
    out_ += text.error().message();
    out_.push_back(')');
    return true;
  }
  PrintString(text->AsString(), verb, *text);
  return true;
}

void Printer::PrintArg(const Value& arg, char32_t verb) {
  if (arg.kind() == Kind::kInvalid) {
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(verb, arg);
    }
    return;
  }
  if (verb == 'T') {
    FmtS(arg.TypeName());
    return;
  }
  if (verb == 'p') {
    switch (arg.kind()) {
      case Kind::kSlice:
      case Kind::kMap:
      case Kind::kPointer:
      case Kind::kFunc:
        Fmt0x64(reinterpret_cast<std::uintptr_t>(arg.object()), !f_.sharp);
        return;
      default:
        BadVerb(verb, arg);
        return;
    }
  }
  const Kind k = arg.kind();
  if (k == Kind::kBool) {
    PrintBool(arg.AsBool(), verb, arg);
  } else if (IsSignedKind(k)) {
    PrintInteger(static_cast<std::uint64_t>(arg.AsInt()), true, verb, arg);
  } else if (IsUnsignedKind(k)) {
    PrintInteger(arg.AsUint(), false, verb, arg);
  } else if (IsFloatKind(k)) {
    PrintFloat(arg.AsFloat(), k == Kind::kFloat32 ? 32 : 64, verb, arg);
  } else if (k == Kind::kString) {
    PrintString(arg.AsString(), verb, arg);
  } else if (IsByteSlice(arg)) {
    PrintByteSlice(arg, verb);
  } else if (!HandleMethods(arg, verb)) {
    PrintValue(arg, verb, 0);
  }
}

// A slice, map or record being printed: its opening text is out, its elements follow one by
// one, then its closing text. Printing keeps these on a heap stack rather than recursing, so
// values nested arbitrarily deep print as Go prints them.
struct Printer::Open {
  Value value;
  std::vector<MapEntry> entries;  // a map's entries in key order
  std::size_t next = 0;
  std::size_t count = 0;
  int depth = 0;  // the depth of the elements
};

void Printer::PrintValue(const Value& value, char32_t verb, int depth) {
  std::vector<Open> open;
  PrintOne(value, verb, depth, open);
  while (!open.empty()) {
    Open& top = open.back();
    const Kind kind = top.value.kind();
    if (top.next == top.count) {
      out_.push_back(f_.sharp_v || kind == Kind::kStruct ? '}' : ']');
      open.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    const int element_depth = top.depth;
    if (i > 0) {
      if (f_.sharp_v) {
        out_ += ", ";
      } else {
        out_.push_back(' ');
      }
    }
    switch (kind) {
      case Kind::kMap: {
        // Keys are strings or integers: printing one never opens a container.
        const MapEntry entry = top.entries[i];
        PrintOne(entry.key, verb, element_depth, open);
        out_.push_back(':');
        PrintOne(entry.value, verb, element_depth, open);
        break;
      }
      case Kind::kStruct: {
        const FieldInfo& field_info = top.value.record()->fields[i];
        if (f_.plus_v || f_.sharp_v) {
          out_ += field_info.name;
          out_.push_back(':');
        }
        Value field = field_info.get(top.value.object(), top.value.owner());
        if (field.is_interface() && field.kind() != Kind::kInvalid) field = field.Concrete();
        PrintOne(field, verb, element_depth, open);
        break;
      }
      default: {
        const Value element = top.value.Index(i);
        PrintOne(element, verb, element_depth, open);
        break;
      }
    }
  }
}

// Prints a value that has no elements, or the opening text of one that has and pushes it onto
// `open` for PrintValue to print the elements.
void Printer::PrintOne(Value value, char32_t verb, int depth, std::vector<Open>& open) {
  for (;;) {
    if (depth > 0 && value.kind() != Kind::kInvalid && HandleMethods(value, verb)) return;
    if (!value.is_interface()) break;
    // An interface{} element or field: print what it holds.
    if (value.kind() == Kind::kInvalid) {
      if (f_.sharp_v) {
        out_ += "interface {}(nil)";
      } else {
        out_ += "<nil>";
      }
      return;
    }
    value = value.Concrete();
    ++depth;
  }
  const Kind k = value.kind();
  switch (k) {
    case Kind::kInvalid:
      if (depth == 0) {
        out_ += "<invalid reflect.Value>";
      } else if (verb == 'v') {
        out_ += "<nil>";
      } else {
        BadVerb(verb, value);
      }
      return;
    case Kind::kBool:
      PrintBool(value.AsBool(), verb, value);
      return;
    case Kind::kFloat32:
    case Kind::kFloat64:
      PrintFloat(value.AsFloat(), k == Kind::kFloat32 ? 32 : 64, verb, value);
      return;
    case Kind::kString:
      PrintString(value.AsString(), verb, value);
      return;
    case Kind::kMap: {
      if (f_.sharp_v) {
        out_ += value.TypeName();
        if (value.IsNil()) {
          out_ += "(nil)";
          return;
        }
        out_.push_back('{');
      } else {
        out_ += "map[";
      }
      std::vector<MapEntry> entries = value.MapEntries();
      const std::size_t count = entries.size();
      open.push_back(Open{std::move(value), std::move(entries), 0, count, depth + 1});
      return;
    }
    case Kind::kStruct: {
      if (f_.sharp_v) out_ += value.TypeName();
      out_.push_back('{');
      const std::size_t count = value.record()->fields.size();
      open.push_back(Open{std::move(value), {}, 0, count, depth + 1});
      return;
    }
    case Kind::kSlice: {
      const std::size_t n = value.Len();
      if (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
        if (value.type()->elem()->kind == Kind::kUint8) {
          std::string bytes;
          bytes.reserve(n);
          for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(value.Index(i).AsUint()));
          PrintBytes(bytes, verb, value.TypeName());
          return;
        }
      }
      if (f_.sharp_v) {
        out_ += value.TypeName();
        if (value.IsNil()) {
          out_ += "(nil)";
          return;
        }
        out_.push_back('{');
      } else {
        out_.push_back('[');
      }
      open.push_back(Open{std::move(value), {}, 0, n, depth + 1});
      return;
    }
    case Kind::kPointer:
      if (depth == 0 && !value.IsNil()) {
        out_.push_back('&');
        PrintOne(value.Elem(), verb, depth + 1, open);
        return;
      }
      PrintPointer(value, verb);
      return;
    case Kind::kFunc:
      PrintPointer(value, verb);
      return;
    case Kind::kInterface:
      out_ += "<nil>";
      return;
    default:
      if (IsSignedKind(k)) {
        PrintInteger(static_cast<std::uint64_t>(value.AsInt()), true, verb, value);
      } else {
        PrintInteger(value.AsUint(), false, verb, value);
      }
      return;
  }
}

// ---- Printf ------------------------------------------------------------------------------------

bool TooLarge(int x) { return x > kMaxWidth || x < -kMaxWidth; }

// Parses a decimal number at format[start, end); `isnum` is false when there are no digits.
struct ParsedNum {
  int num = 0;
  bool isnum = false;
  std::size_t next = 0;
};

ParsedNum ParseNum(std::string_view s, std::size_t start, std::size_t end) {
  ParsedNum r;
  r.next = start;
  if (start >= end) {
    r.next = end;
    return r;
  }
  for (; r.next < end && s[r.next] >= '0' && s[r.next] <= '9'; ++r.next) {
    if (TooLarge(r.num)) return ParsedNum{0, false, end};
    r.num = r.num * 10 + (s[r.next] - '0');
    r.isnum = true;
  }
  return r;
}

// A width or precision taken from an argument: Go accepts any integer kind that fits an int.
struct IntArg {
  int num = 0;
  bool is_int = false;
  std::size_t next_arg = 0;
};

IntArg IntFromArg(std::span<const Value> args, std::size_t arg_num) {
  IntArg r;
  r.next_arg = arg_num;
  if (arg_num >= args.size()) return r;
  const Value& v = args[arg_num];
  if (IsSignedKind(v.kind())) {
    const std::int64_t n = v.AsInt();
    if (n >= INT32_MIN && n <= INT32_MAX) {
      r.num = static_cast<int>(n);
      r.is_int = true;
    }
  } else if (IsUnsignedKind(v.kind())) {
    const std::uint64_t n = v.AsUint();
    if (n <= INT32_MAX) {
      r.num = static_cast<int>(n);
      r.is_int = true;
    }
  }
  r.next_arg = arg_num + 1;
  if (TooLarge(r.num)) {
    r.num = 0;
    r.is_int = false;
  }
  return r;
}

void Printer::DoPrintf(std::string_view format, std::span<const Value> args) {
  const std::size_t end = format.size();
  std::size_t arg_num = 0;
  bool after_index = false;
  reordered_ = false;

  // An explicit argument index "[n]" at format[i]; returns the new argument number.
  auto arg_number = [&](std::size_t current, std::size_t i, std::size_t num_args, bool& found,
                        std::size_t& next_i) -> std::size_t {
    found = false;
    next_i = i;
    if (i >= end || format[i] != '[') return current;
    reordered_ = true;
    // Parse "[n]".
    std::size_t close = std::string_view::npos;
    if (end - i >= 3) {
      for (std::size_t j = i + 1; j < end; ++j) {
        if (format[j] == ']') {
          close = j;
          break;
        }
      }
    }
    if (close == std::string_view::npos) {
      next_i = i + 1;
      good_arg_num_ = false;
      return current;
    }
    const ParsedNum n = ParseNum(format, i + 1, close);
    if (!n.isnum || n.next != close) {
      next_i = close + 1;
      good_arg_num_ = false;
      return current;
    }
    next_i = close + 1;
    const int index = n.num - 1;
    if (index >= 0 && static_cast<std::size_t>(index) < num_args) {
      found = true;
      return static_cast<std::size_t>(index);
    }
    good_arg_num_ = false;
    found = true;
    return current;
  };

  for (std::size_t i = 0; i < end;) {
    good_arg_num_ = true;
    const std::size_t last = i;
    while (i < end && format[i] != '%') ++i;
    if (i > last) out_.append(format.substr(last, i - last));
    if (i >= end) break;
    ++i;  // skip '%'

    f_ = Flags();
    bool simple_done = false;
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;  // zero padding only on the left
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        // Fast path for the common case of an ASCII verb without width or precision.
        if (c >= 'a' && c <= 'z' && arg_num < args.size()) {
          if (c == 'v') {
            f_.sharp_v = f_.sharp;
            f_.sharp = false;
            f_.plus_v = f_.plus;
            f_.plus = false;
          }
          PrintArg(args[arg_num], static_cast<char32_t>(c));
          ++arg_num;
          ++i;
          simple_done = true;
        }
        break;
      }
    }
    if (simple_done) continue;

    bool found = false;
    std::size_t next_i = i;
    arg_num = arg_number(arg_num, i, args.size(), found, next_i);
    i = next_i;
    after_index = found;

    if (i < end && format[i] == '*') {
      ++i;
      const IntArg w = IntFromArg(args, arg_num);
      f_.wid = w.num;
      f_.wid_present = w.is_int;
      arg_num = w.next_arg;
      if (!f_.wid_present) out_ += "%!(BADWIDTH)";
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      const ParsedNum w = ParseNum(format, i, end);
      f_.wid = w.num;
      f_.wid_present = w.isnum;
      i = w.next;
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      arg_num = arg_number(arg_num, i, args.size(), found, next_i);
      i = next_i;
      after_index = found;
      if (i < end && format[i] == '*') {
        ++i;
        const IntArg p = IntFromArg(args, arg_num);
        f_.prec = p.num;
        f_.prec_present = p.is_int;
        arg_num = p.next_arg;
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) out_ += "%!(BADPREC)";
        after_index = false;
      } else {
        const ParsedNum p = ParseNum(format, i, end);
        f_.prec = p.num;
        f_.prec_present = p.isnum;
        i = p.next;
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }

    if (!after_index) {
      arg_num = arg_number(arg_num, i, args.size(), found, next_i);
      i = next_i;
      after_index = found;
    }

    if (i >= end) {
      out_ += "%!(NOVERB)";
      break;
    }

    char32_t verb = static_cast<unsigned char>(format[i]);
    std::size_t size = 1;
    if (verb >= 0x80) {
      const gosem::DecodedRune r = gosem::DecodeRune(format.substr(i));
      verb = r.rune;
      size = static_cast<std::size_t>(r.size);
    }
    i += size;

    if (verb == '%') {
      out_.push_back('%');  // takes no operand and ignores width and precision
    } else if (!good_arg_num_) {
      out_ += "%!";
      WriteRune(verb);
      out_ += "(BADINDEX)";
    } else if (arg_num >= args.size()) {
      out_ += "%!";
      WriteRune(verb);
      out_ += "(MISSING)";
    } else {
      if (verb == 'v') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      PrintArg(args[arg_num], verb);
      ++arg_num;
    }
  }

  if (!reordered_ && arg_num < args.size()) {
    f_ = Flags();
    out_ += "%!(EXTRA ";
    for (std::size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) out_ += ", ";
      if (args[k].kind() == Kind::kInvalid) {
        out_ += "<nil>";
      } else {
        out_ += args[k].TypeName();
        out_.push_back('=');
        PrintArg(args[k], 'v');
      }
    }
    out_.push_back(')');
  }
}

void Printer::DoPrint(std::span<const Value> args) {
  bool prev_string = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool is_string = args[i].kind() == Kind::kString;
    if (i > 0 && !is_string && !prev_string) out_.push_back(' ');
    f_ = Flags();
    PrintArg(args[i], 'v');
    prev_string = is_string;
  }
}

void Printer::DoPrintln(std::span<const Value> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out_.push_back(' ');
    f_ = Flags();
    PrintArg(args[i], 'v');
  }
  out_.push_back('\n');
}

// The operands as fmt receives them: interface{} arguments hold their dynamic values. Copies
// only when some argument is an interface.
class ConcreteArgs {
 public:
  explicit ConcreteArgs(std::span<const Value> args) : args_(args) {
    for (const Value& v : args) {
      if (!v.is_interface()) continue;
      copy_.reserve(args.size());
      for (const Value& a : args) copy_.push_back(a.Concrete());
      args_ = copy_;
      break;
    }
  }
  std::span<const Value> get() const { return args_; }

 private:
  std::span<const Value> args_;
  std::vector<Value> copy_;
};

}  // namespace

void AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args) {
  const ConcreteArgs concrete(args);
  Printer(out).DoPrintf(format, concrete.get());
}

void AppendSprint(std::string& out, std::span<const Value> args) {
  const ConcreteArgs concrete(args);
  Printer(out).DoPrint(concrete.get());
}

void AppendSprintln(std::string& out, std::span<const Value> args) {
  const ConcreteArgs concrete(args);
  Printer(out).DoPrintln(concrete.get());
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  std::string out;
  AppendSprintf(out, format, args);
  return out;
}

std::string Sprint(std::span<const Value> args) {
  std::string out;
  AppendSprint(out, args);
  return out;
}

std::string Sprintln(std::span<const Value> args) {
  std::string out;
  AppendSprintln(out, args);
  return out;
}

void AppendValue(std::string& out, const Value& value) {
  const Value v = value.Concrete();
  switch (v.kind()) {
    case Kind::kString:
      out += v.AsString();
      return;
    case Kind::kInt:
    case Kind::kInt64:
    case Kind::kInt32:
    case Kind::kInt16:
    case Kind::kInt8:
      gosem::AppendInt(out, v.AsInt());
      return;
    default: {
      Printer p(out);
      p.PrintArg(v, 'v');
      return;
    }
  }
}

}  // namespace vorn::gotemplate
