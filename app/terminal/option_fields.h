#pragma once
// The declarative description of a command's options, OptionFields, and the help text made
// from it (GenerateDoc). A command describes its options once; both its Parse (which declares
// them on the decoder) and its Doc (which lists them) read that description, so the help text
// and the usage listing never disagree.
//
//   struct RetryOptions {
//     int64_t attempts = 0;
//     std::string body;
//   };
//   OptionFields<RetryOptions>()
//       .Option("attempts", &RetryOptions::attempts, "attempts", "maximum attempts")
//       .Option("body", &RetryOptions::body, "body", "nested script");
//
// A language whose lines name options by key ("--property:list:main=...") declares them with
// Keyed: one option per key the line writes, found by one look at the line before it is
// decoded (WrittenOptions, app/terminal/syntax/option_words.h).
//
// An option that must be given is marked where it is declared, with .Required() after its
// .Option(...): the decoded value is checked before the command's own Validate. A text option
// whose default is a secret is marked .Secret(): the usage listing never shows its default.
//
// CommandBase (command_base.h) holds such a description per command type and does the rest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/syntax/option_words.h"
#include "app/terminal/syntax/source_location.h"
#include "platform/base/error.h"

namespace vorn::terminal {

/// How an option of a list type takes its values.
enum class ListMode {
  kSlice,       // split on ","; each occurrence replaces the list
  kRepeatable,  // each occurrence appends one item
};

/// When a required option counts as missing.
enum class Missing {
  kEmpty,  // its value is empty
  kBlank,  // its value is empty after trimming white space
};

struct DocRecord;

/// One documented field of a command's value type.
struct DocField {
  std::string field;       // the field's name; the documentation's sort key
  std::string option;      // the option word; empty for a nested group
  std::string desc;        // the description shown in help and in the usage listing
  std::string type_label;  // "string", "bool", "int", "Duration"; empty for lists
  /// Set for a nested documented group; its options are prefixed with `prefix` when given.
  std::shared_ptr<const DocRecord> group;
  std::string prefix;
  /// Declared and decoded like every option, but left out of the help (Undocumented).
  bool hidden = false;
};

struct DocRecord {
  std::vector<DocField> fields;  // in declaration order; documentation sorts them
};

/// The description of field `field_name`, or "" when the record has no such field.
std::string GetDescTag(const DocRecord& record, std::string_view field_name);

/// "\nCommand: NAME\nDescription: DESC\n\n", then "Flags:\n" and one line per documented
/// option ("  %-20s %s (%s)\n") when there is at least one.
std::string GenerateDoc(const DocRecord& record, std::string_view name, std::string_view desc);

namespace detail {
template <class M>
std::string TypeLabel() {
  if constexpr (std::is_same_v<M, std::string>) return "string";
  else if constexpr (std::is_same_v<M, bool>) return "bool";
  else if constexpr (std::is_same_v<M, int64_t>) return "int";
  else if constexpr (std::is_same_v<M, std::chrono::nanoseconds>) return "Duration";
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) return "";
  else static_assert(sizeof(M) == 0, "unsupported option type");
}

// Splits a dotted prefix into words and appends the option word.
std::vector<std::string_view> OptionWords(std::string_view prefix, std::string_view word);
std::string JoinPrefix(std::string_view outer, std::string_view inner);
// OptionRequired(word) when `value` is missing under `missing`.
[[nodiscard]] Status CheckGiven(std::string_view value, std::string_view word, Missing missing);
}  // namespace detail

/// The values of keyed options by key, and where each was written on its script line.
using KeyedValues = std::map<std::string, std::string, std::less<>>;
using KeyedSources = std::map<std::string, SourceLocation, std::less<>>;

/// The documented options of command type T, built once and then only read.
template <class T>
class OptionFields {
 public:
  using Declarer = std::function<void(ArgDecoder&, T&, std::string_view prefix,
                                      const WrittenOptions& written)>;

  /// A documented option stored in `member`. Its default is the member's value in the object
  /// given to Declare (the copy of the registered command).
  template <class M>
  OptionFields& Option(std::string_view field, M T::*member, std::string_view word,
                       std::string_view desc, ListMode mode = ListMode::kSlice) {
    record_->fields.push_back(DocField{std::string(field), std::string(word), std::string(desc),
                                       detail::TypeLabel<M>(), nullptr, ""});
    std::string w(word), d(desc);
    // Set by Secret() while the description is built, read when options are declared.
    auto secret = std::make_shared<bool>(false);
    if constexpr (std::is_same_v<M, std::string>) {
      last_text_ = {member, record_->fields.size() - 1, secret};
    } else {
      last_text_ = {};
    }
    declarers_.push_back([member, w, d, mode, secret](ArgDecoder& dec, T& obj,
                                                      std::string_view prefix,
                                                      const WrittenOptions&) {
      const auto words = detail::OptionWords(prefix, w);
      M* target = &(obj.*member);
      static_cast<void>(mode);  // read only by the list branches below
      if constexpr (std::is_same_v<M, std::string>) {
        if (*secret) {
          dec.SecretStringVar(target, words, *target, d);
        } else {
          dec.StringVar(target, words, *target, d);
        }
      } else if constexpr (std::is_same_v<M, bool>) {
        dec.BoolVar(target, words, *target, d);
      } else if constexpr (std::is_same_v<M, int64_t>) {
        dec.IntVar(target, words, *target, d);
      } else if constexpr (std::is_same_v<M, std::chrono::nanoseconds>) {
        dec.DurationVar(target, words, *target, d);
      } else if (mode == ListMode::kRepeatable) {
        dec.StringListVar(target, words, *target, d);
      } else {
        dec.StringSliceVar(target, words, *target, d);
      }
    });
    return *this;
  }

  /// Makes the text option declared last by Option required: Check fails with "--WORD is
  /// required" (OptionRequired, kInvalidArgument) when its decoded value is missing. Only a
  /// text option can be required.
  OptionFields& Required(Missing missing = Missing::kEmpty) {
    VORN_CHECK(last_text_.member != nullptr, "Required follows the Option of a text option");
    required_.push_back({last_text_, missing});
    return *this;
  }

  /// Keeps the default of the text option declared last by Option out of the usage listing:
  /// a secret (an API key from the environment) never shows in a decoding error.
  OptionFields& Secret() {
    VORN_CHECK(last_text_.member != nullptr, "Secret follows the Option of a text option");
    *last_text_.secret = true;
    return *this;
  }

  /// Leaves the option declared last by Option out of the help: it is declared, decoded and
  /// listed in the usage output of a decoding error as before.
  OptionFields& Undocumented() {
    VORN_CHECK(!record_->fields.empty() && !record_->fields.back().option.empty(),
               "Undocumented follows an Option");
    record_->fields.back().hidden = true;
    return *this;
  }

  /// A nested documented group stored in `member`, described by `nested`.
  template <class G>
  OptionFields& Group(std::string_view field, G T::*member, const OptionFields<G>& nested,
                      std::string_view prefix = {}) {
    record_->fields.push_back(
        DocField{std::string(field), "", "", "", nested.shared_record(), std::string(prefix)});
    std::string p(prefix);
    const OptionFields<G>* inner = &nested;
    declarers_.push_back([member, p, inner](ArgDecoder& dec, T& obj, std::string_view outer,
                                            const WrittenOptions& written) {
      inner->DeclareAt(dec, obj.*member, detail::JoinPrefix(outer, p), written);
    });
    return *this;
  }

  /// Keyed options: one text option per key the line writes (WrittenOptions::Keys under `prefixes`,
  /// so without prefixes every written option whose name holds a colon), declared in the order the
  /// keys first appear, each with the empty default and `desc` in the usage listing. `values` gets
  /// an entry for every key declared, its decoded text; `sources` (unless nullptr) gets where the
  /// key was written on a script line, for the keys that were. Keys are not documented (no line, no
  /// key) and are not prefixed inside a Group. A key that another option of the command already
  /// declares is a defect of the language (the decoder raises vorn::Panic). The prefixes must
  /// outlive the description (constants, as a rule).
  OptionFields& Keyed(std::span<const std::string_view> prefixes, KeyedValues T::*values,
                      KeyedSources T::*sources, std::string_view desc) {
    std::vector<std::string_view> kept(prefixes.begin(), prefixes.end());
    std::string d(desc);
    declarers_.push_back([kept, values, sources, d](ArgDecoder& dec, T& obj, std::string_view,
                                                    const WrittenOptions& written) {
      for (const std::string& key : written.Keys(kept)) {
        const std::string_view word = key;
        dec.StringVar(&(obj.*values)[key], Words(&word, 1), "", d);
        if (sources == nullptr) continue;
        if (auto at = dec.ValueSource(Words(&word, 1))) (obj.*sources)[key] = *at;
      }
    });
    last_text_ = {};
    return *this;
  }

  /// A field that is documented but declared by the command itself (an option whose
  /// declaration the generic one does not fit).
  OptionFields& Documented(std::string_view field, std::string_view word, std::string_view desc,
                           std::string_view type_label) {
    record_->fields.push_back(DocField{std::string(field), std::string(word), std::string(desc),
                                       std::string(type_label), nullptr, ""});
    last_text_ = {};
    return *this;
  }

  /// Declares every option of `obj` on the decoder, defaults taken from obj's current values;
  /// keyed options for the keys `written` holds (none without it).
  void Declare(ArgDecoder& decoder, T& obj, const WrittenOptions& written = {}) const {
    DeclareAt(decoder, obj, "", written);
  }
  void DeclareAt(ArgDecoder& decoder, T& obj, std::string_view prefix,
                 const WrittenOptions& written = {}) const {
    for (const Declarer& declare : declarers_) declare(decoder, obj, prefix, written);
  }

  /// The first required option of `obj` that is missing, in declaration order, as its error
  /// (the options of nested groups are not checked).
  [[nodiscard]] Status Check(const T& obj) const {
    for (const auto& [text, missing] : required_) {
      VORN_TRY(detail::CheckGiven(obj.*text.member, record_->fields[text.field].option, missing),
               "");
    }
    return Ok();
  }

  const DocRecord& record() const { return *record_; }
  std::shared_ptr<const DocRecord> shared_record() const { return record_; }
  std::string Desc(std::string_view field) const { return GetDescTag(*record_, field); }

 private:
  std::shared_ptr<DocRecord> record_ = std::make_shared<DocRecord>();
  std::vector<Declarer> declarers_;
  // A text option: its member and its field in the record (which holds its word).
  struct TextOption {
    std::string T::*member = nullptr;
    std::size_t field = 0;
    std::shared_ptr<bool> secret;
  };
  struct RequiredOption {
    TextOption text;
    Missing missing;
  };
  // The text option declared last, for Required; none after any other.
  TextOption last_text_;
  std::vector<RequiredOption> required_;
};

}  // namespace vorn::terminal
