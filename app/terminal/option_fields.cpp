/*
 * Renders a DocRecord as help text and supplies the string helpers that OptionFields uses to
 * declare and check options. GenerateDoc walks the record recursively through AppendDocLines,
 * which joins group prefixes with the same JoinPrefix that nested groups use when they are
 * declared, so an option has one dotted name in both places.
 */
#include "app/terminal/option_fields.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/terminal/errors.h"
#include "platform/gosem/strings.h"

namespace vorn::terminal {
namespace detail {

// The returned views point into `prefix` and `word`, so the text behind both must outlive them.
// Prefix "x.y" with word "z" gives x, y, z; an empty prefix gives the word alone.
std::vector<std::string_view> OptionWords(std::string_view prefix, std::string_view word) {
  std::vector<std::string_view> words;
  while (!prefix.empty()) {
    const size_t dot = prefix.find('.');
    words.push_back(prefix.substr(0, dot));
    if (dot == std::string_view::npos) break;
    prefix.remove_prefix(dot + 1);
  }
  words.push_back(word);
  return words;
}

std::string JoinPrefix(std::string_view outer, std::string_view inner) {
  if (inner.empty()) return std::string(outer);
  if (outer.empty()) return std::string(inner);
  return fmt::format("{}.{}", outer, inner);
}

Status CheckGiven(std::string_view value, std::string_view word, Missing missing) {
  // Trimming narrows only this local view; the decoded option keeps its white space.
  if (missing == Missing::kBlank) value = gosem::TrimSpace(value);
  if (value.empty()) return Fail(OptionRequired(word));
  return Ok();
}

}  // namespace detail

std::string GetDescTag(const DocRecord& record, std::string_view field_name) {
  for (const DocField& f : record.fields) {
    if (f.field == field_name) return f.desc;
  }
  return "";
}

static void AppendDocLines(const DocRecord& record, std::string_view prefix, std::string& out) {
  std::vector<const DocField*> fields;
  fields.reserve(record.fields.size());
  for (const DocField& f : record.fields) fields.push_back(&f);
  // Sorting pointers leaves the record itself in declaration order. A group's lines stay together
  // at the place where the group's own field name sorts.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const DocField* a, const DocField* b) { return a->field < b->field; });
  for (const DocField* f : fields) {
    const std::string field_prefix = detail::JoinPrefix(prefix, f->prefix);
    if (f->group) {
      AppendDocLines(*f->group, field_prefix, out);
      continue;
    }
    if (f->option.empty() || f->hidden) continue;
    const std::string option = field_prefix.empty()
                                   ? fmt::format("--{}", f->option)
                                   : fmt::format("--{}.{}", field_prefix, f->option);
    out += fmt::format("  {:<20} {} ({})\n", option, f->desc, f->type_label);
  }
}

std::string GenerateDoc(const DocRecord& record, std::string_view name, std::string_view desc) {
  std::string doc = fmt::format("\nCommand: {}\nDescription: {}\n\n", name, desc);
  // Collected apart from the header, so a record whose fields are all hidden or without a word
  // gets no Flags heading.
  std::string lines;
  AppendDocLines(record, "", lines);
  if (!lines.empty()) doc.append("Flags:\n").append(lines);
  return doc;
}

}  // namespace vorn::terminal
