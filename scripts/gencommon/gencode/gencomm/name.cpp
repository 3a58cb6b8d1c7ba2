#include "scripts/gencommon/gencode/gencomm/name.h"

#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"

namespace vorn::gencomm {
namespace {

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsInvalid(const gosem::DecodedRune& d) { return d.rune == gosem::kRuneError && d.size == 1; }

// Words handed in by callers may hold any UTF-8; case mapping goes rune by rune with the simple
// mappings, and a byte that is not valid UTF-8 is kept as it is rather than replaced.
void AppendMapped(std::string& out, std::string_view text, char32_t (*map)(char32_t)) {
  while (!text.empty()) {
    const gosem::DecodedRune d = gosem::DecodeRune(text);
    if (IsInvalid(d)) {
      out.push_back(text.front());
    } else {
      gosem::EncodeRune(out, map(d.rune));
    }
    text.remove_prefix(static_cast<std::size_t>(d.size));
  }
}

void AppendUpperFirst(std::string& out, std::string_view word) {
  if (word.empty()) return;
  if (static_cast<unsigned char>(word.front()) < 0x80) {
    out.push_back(AsciiToUpper(word.front()));
    out.append(word.substr(1));
    return;
  }
  const gosem::DecodedRune d = gosem::DecodeRune(word);
  if (IsInvalid(d)) {
    out.append(word);
    return;
  }
  gosem::EncodeRune(out, gosem::ToUpper(d.rune));
  out.append(word.substr(static_cast<std::size_t>(d.size)));
}

// The words of an identifier: every maximal run of bytes other than ASCII letters and digits
// separates two words. Working on bytes gives the same runs as working on runes, because every
// byte of a multi-byte character is itself outside the ASCII classes.
std::vector<std::string> SplitWords(std::string_view identifier) {
  std::vector<std::string> words(1);
  bool in_separator = false;
  for (const char c : identifier) {
    if (IsAsciiAlnum(c)) {
      words.back().push_back(c);
      in_separator = false;
    } else if (!in_separator) {
      words.emplace_back();
      in_separator = true;
    }
  }
  return words;
}

std::string Replace(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

}  // namespace

bool StartsWithLetter(std::string_view text) {
  const gosem::DecodedRune d = gosem::DecodeRune(text);
  if (d.size == 0 || IsInvalid(d)) return false;
  return gosem::IsLetter(d.rune);
}

std::string ToPascalCase(std::span<const std::string> words) {
  std::string out;
  for (const std::string& word : words) AppendUpperFirst(out, word);
  return out;
}

std::string ToCamelCase(std::span<const std::string> words) {
  std::string out;
  if (words.empty()) return out;
  AppendMapped(out, words.front(), gosem::ToLower);
  for (const std::string& word : words.subspan(1)) AppendUpperFirst(out, word);
  return out;
}

std::string ToSnakeCase(std::span<const std::string> words) {
  const std::string joined = gosem::JoinStrings(words, "_");
  std::string out;
  out.reserve(joined.size());
  AppendMapped(out, joined, gosem::ToLower);
  return out;
}

Name NameFromUnderscore(std::string_view identifier) {
  if (!StartsWithLetter(identifier)) {
    throw Panic(
        Error("name first char must be a letter for name '" + std::string(identifier) + "'"));
  }
  const std::vector<std::string> words = SplitWords(identifier);
  Name name;
  for (const char c : identifier) {
    if (IsAsciiAlnum(c)) name.Key.push_back(AsciiToLower(c));
  }
  name.InnerName = name.Key;
  name.CamelCase = ToCamelCase(words);
  name.PascalCase = ToPascalCase(words);
  name.SnakeCase = ToSnakeCase(words);
  name.KebabCase = Replace(name.SnakeCase, '_', '-');
  name.ScreamingSnakeCase.reserve(name.SnakeCase.size());
  AppendMapped(name.ScreamingSnakeCase, name.SnakeCase, gosem::ToUpper);
  return name;
}

}  // namespace vorn::gencomm

namespace vorn::gencomm {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<Name>& b) {
  b.Name("gencomm.Name")
      .Field("Key", &Name::Key)
      .Field("InnerName", &Name::InnerName)
      .Field("CamelCase", &Name::CamelCase)
      .Field("PascalCase", &Name::PascalCase)
      .Field("SnakeCase", &Name::SnakeCase)
      .Field("KebabCase", &Name::KebabCase)
      .Field("ScreamingSnakeCase", &Name::ScreamingSnakeCase);
}

}  // namespace vorn::gencomm

VORN_GOTEMPLATE_RECORD(vorn::gencomm::Name);
