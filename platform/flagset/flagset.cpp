#include "platform/flagset/flagset.h"

#include "platform/base/no_destructor.h"
#include "platform/flagset/errors.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::flagset {
namespace {

// A name in back quotes inside the usage text replaces the type word, and loses its quotes in
// the text: "write to `file`" lists as "-out file" with usage "write to file".
struct UsageParts {
  std::string type_name;
  std::string usage;
};
UsageParts UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage();
  const std::size_t open = usage.find('`');
  if (open != std::string::npos) {
    const std::size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  return {flag.value().TypeName(), usage};
}

}  // namespace

Value::~Value() = default;

Status StringValue::Set(std::string_view text) {
  target_->assign(text);
  return Ok();
}

Status IntValue::Set(std::string_view text) {
  const Expected<int64_t> v = gosem::ParseInt(text, 0, 64);
  if (!v) {
    if (v.error().code() == ErrorCode::kOutOfRange) {
      return Fail(ValueOutOfRange());
    }
    return Fail(ParseErrorText());
  }
  *target_ = *v;
  return Ok();
}

std::string IntValue::String() const { return gosem::FormatInt(*target_); }

Status BoolValue::Set(std::string_view text) {
  const Expected<bool> v = gosem::ParseBool(text);
  if (!v) return Fail(ParseErrorText());
  *target_ = *v;
  return Ok();
}

Status DurationValue::Set(std::string_view text) {
  const Expected<std::chrono::nanoseconds> v = gosem::ParseDuration(text);
  if (!v) return Fail(ParseErrorText());
  *target_ = *v;
  return Ok();
}

std::string DurationValue::String() const { return gosem::FormatDuration(*target_); }

const Error& HelpRequested() {
  // An immutable sentinel, made on first use; callers compare it with Error::Is.
  static const NoDestructor<Error> kHelp("flag: help requested", ErrorCode::kInvalidArgument);
  return *kHelp;
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::FlagSet(FlagSet&&) noexcept = default;
FlagSet& FlagSet::operator=(FlagSet&&) noexcept = default;
FlagSet::~FlagSet() = default;

void FlagSet::Raise(std::string message) {
  output_ += message;
  output_ += '\n';
  throw Panic(std::move(message));
}

void FlagSet::Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage) {
  if (!name.empty() && name[0] == '-') {
    Raise("flag " + gosem::Quote(name) + " begins with -");
  }
  if (name.find('=') != std::string_view::npos) {
    Raise("flag " + gosem::Quote(name) + " contains =");
  }
  // One lookup: the position found for a new name is the hint of its insertion.
  const auto at = formal_.lower_bound(name);
  if (at != formal_.end() && at->first == name) {
    std::string message = name_.empty() ? "" : name_ + " ";
    message += "flag redefined: ";
    message += name;
    Raise(std::move(message));
  }
  formal_.emplace_hint(at, std::string(name),
                       Flag(std::string(name), std::string(usage), std::move(value)));
}

void FlagSet::StringVar(std::string* target, std::string_view name, std::string def,
                        std::string_view usage) {
  *target = std::move(def);
  Var(std::make_unique<StringValue>(target), name, usage);
}

void FlagSet::SecretStringVar(std::string* target, std::string_view name, std::string def,
                              std::string_view usage) {
  // The listing shows the value the option had when it was declared: declare it empty.
  target->clear();
  Var(std::make_unique<StringValue>(target), name, usage);
  *target = std::move(def);
}

void FlagSet::IntVar(int64_t* target, std::string_view name, int64_t def,
                     std::string_view usage) {
  *target = def;
  Var(std::make_unique<IntValue>(target), name, usage);
}

void FlagSet::BoolVar(bool* target, std::string_view name, bool def, std::string_view usage) {
  *target = def;
  Var(std::make_unique<BoolValue>(target), name, usage);
}

void FlagSet::DurationVar(std::chrono::nanoseconds* target, std::string_view name,
                          std::chrono::nanoseconds def, std::string_view usage) {
  *target = def;
  Var(std::make_unique<DurationValue>(target), name, usage);
}

void FlagSet::Func(std::string_view name, std::string_view usage,
                   std::function<Status(std::string_view)> set) {
  Var(std::make_unique<FuncValue>(std::move(set), FuncValue::Options{}), name, usage);
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  const auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

Status FlagSet::Set(std::string_view name, std::string_view value) {
  const auto it = formal_.find(name);
  if (it == formal_.end()) {
    return Fail(NoSuchFlag(name));
  }
  VORN_TRY(it->second.value().Set(value), "");
  actual_.emplace(name);
  return Ok();
}

bool FlagSet::IsSet(std::string_view name) const { return actual_.contains(name); }

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : formal_) {
    const UsageParts parts = UnquoteUsage(flag);
    std::string line = "  -" + name;
    if (!parts.type_name.empty()) line += " " + parts.type_name;
    // A one-byte boolean name ("  -v") keeps its usage on the same line; four spaces before
    // the tab align for both 4- and 8-column tab stops.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += gosem::ReplaceAll(parts.usage, "\n", "\n    \t");
    const Value& value = flag.value();
    if (flag.default_value() != value.ZeroString()) {
      line += " (default ";
      line += value.QuotesDefault() ? gosem::Quote(flag.default_value()) : flag.default_value();
      line += ")";
    }
    out += line;
    out += '\n';
  }
  return out;
}

void FlagSet::PrintUsage() {
  output_ += name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  output_ += Defaults();
}

Error FlagSet::Failure(Error reason) {
  output_ += reason.message();
  output_ += '\n';
  PrintUsage();
  return reason;
}

Expected<bool> FlagSet::ParseOne() {
  if (next_ >= args_.size()) return false;
  const std::string& arg = args_[next_];
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options and is consumed
      ++next_;
      return false;
    }
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return std::unexpected(Failure(BadFlagSyntax(arg)));
  }
  ++next_;

  bool has_value = false;
  std::string value;
  // An "=" can not be the first character of the name.
  if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = std::string(name.substr(eq + 1));
    has_value = true;
    name = name.substr(0, eq);
  }

  const auto it = formal_.find(name);
  if (it == formal_.end()) {
    if (name == "help" || name == "h") {
      PrintUsage();
      return std::unexpected(HelpRequested());
    }
    return std::unexpected(Failure(NotDefined(name)));
  }
  Value& target = it->second.value();
  if (target.IsBool()) {
    const Status set = target.Set(has_value ? value : "true");
    if (!set) {
      if (has_value) {
        return std::unexpected(Failure(InvalidBooleanValue(value, name, set.error())));
      }
      return std::unexpected(Failure(InvalidBooleanFlag(name, set.error())));
    }
  } else {
    if (!has_value && next_ < args_.size()) {
      value = args_[next_++];
      has_value = true;
    }
    if (!has_value) {
      return std::unexpected(Failure(NeedsArgument(name)));
    }
    const Status set = target.Set(value);
    if (!set) {
      return std::unexpected(Failure(InvalidValue(value, name, set.error())));
    }
  }
  actual_.emplace(name);
  return true;
}

Status FlagSet::Parse(std::span<const std::string> args) {
  parsed_ = true;
  args_.assign(args.begin(), args.end());
  next_ = 0;
  Expected<bool> more = true;
  while (more && *more) more = ParseOne();
  // Args() is what was not consumed, after a failure too.
  args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(next_));
  next_ = 0;
  if (!more) return std::unexpected(more.error());
  return Ok();
}

}  // namespace vorn::flagset
