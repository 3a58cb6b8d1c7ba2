#include "scripts/scommands/translatec/markdown_text.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "app/terminal/data_load.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/record.h"
#include "platform/json/unmarshal.h"

namespace vorn::translatec {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kTokenPrefix = "ZXQLITERAL";
constexpr std::string_view kTokenSuffix = "QXZ";

// The patterns are compiled on first use, so that a start of the program pays nothing for
// them; each is then shared read-only.
const RE2& Pattern(std::string_view which) {
  static const NoDestructor<std::map<std::string_view, RE2>> patterns([] {
    std::map<std::string_view, RE2> made;
    made.try_emplace("fence", "(?s)```.*?```");
    made.try_emplace("inline", "`[^`\n]+`");
    made.try_emplace("target", "(!?\\[[^\\]]*\\]\\()([^)\\s]+)(\\))");
    made.try_emplace("think", "(?is)<think>.*?</think>");
    made.try_emplace("delimiter", "(?m)^[ \t]*```");
    made.try_emplace("link", "\\[[^\\]]+\\]\\(([^)]+)\\)");
    made.try_emplace("tokenlike", "ZXQLITERAL(?:[0-9]+QXZ)?");
    return made;
  }());
  return patterns->at(which);
}

using Groups = std::span<const re2::StringPiece>;

// `text` with every match of `re` (left to right, not overlapping) replaced by what `replace`
// makes of its groups (0 the whole match).
template <class Replace>
std::string ReplaceEach(std::string_view text, const RE2& re, Replace replace) {
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> match(static_cast<size_t>(groups));
  std::string out;
  size_t at = 0;
  const re2::StringPiece whole(text.data(), text.size());
  while (at <= text.size() &&
         re.Match(whole, at, text.size(), RE2::UNANCHORED, match.data(), groups)) {
    const size_t begin = static_cast<size_t>(match[0].data() - text.data());
    out.append(text.substr(at, begin - at));
    out += replace(Groups(match));
    at = begin + match[0].size();
    if (match[0].empty()) {
      if (at < text.size()) out += text[at];
      ++at;
    }
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

size_t CountMatches(std::string_view text, const RE2& re) {
  size_t n = 0;
  ReplaceEach(text, re, [&](Groups) {
    ++n;
    return std::string();
  });
  return n;
}

// Occurrences of `needle` that do not overlap, left to right.
size_t Count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// A literal token, or a token prefix that is part of no token of the list, in a text.
struct TokenHit {
  size_t begin = 0;
  size_t end = 0;
  /// The entry the token stands for; none for a stray prefix.
  std::optional<size_t> entry;
};

// Every token of a list of `entries` literals in `text`, left to right, each read from where
// the one before it ends, so that the text is looked at once whatever the list's length. A
// number is read as the tokens are written: decimal, without leading zeros, below `entries`,
// followed by the suffix; anything else after a prefix leaves that prefix stray.
std::vector<TokenHit> ScanTokens(std::string_view text, size_t entries) {
  std::vector<TokenHit> hits;
  for (size_t at = text.find(kTokenPrefix); at != std::string_view::npos;) {
    const size_t digits = at + kTokenPrefix.size();
    size_t end = digits;
    size_t n = 0;
    bool in_range = true;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      if (in_range) {
        n = n * 10 + static_cast<size_t>(text[end] - '0');
        in_range = n < entries;
      }
      ++end;
    }
    const bool number = end > digits && (text[digits] != '0' || end == digits + 1) && in_range;
    if (number && text.substr(end).starts_with(kTokenSuffix)) {
      end += kTokenSuffix.size();
      hits.push_back({at, end, n});
    } else {
      // The prefix has no inner repeat of its first letter, so no other token starts inside it.
      end = digits;
      hits.push_back({at, end, std::nullopt});
    }
    at = text.find(kTokenPrefix, end);
  }
  return hits;
}

// `text` with each token of `hits` replaced by its literal (the literals are not looked into).
std::string Restored(std::string_view text, std::span<const TokenHit> hits,
                     std::span<const std::string> literals) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (const TokenHit& hit : hits) {
    if (!hit.entry) continue;
    out.append(text.substr(from, hit.begin - from));
    out += literals[*hit.entry];
    from = hit.end;
  }
  out.append(text.substr(from));
  return out;
}

bool HasStray(std::span<const TokenHit> hits) {
  for (const TokenHit& hit : hits) {
    if (!hit.entry) return true;
  }
  return false;
}

// The entries of the tokens among `hits`, in ascending order.
std::vector<size_t> SortedEntries(std::span<const TokenHit> hits) {
  std::vector<size_t> entries;
  entries.reserve(hits.size());
  for (const TokenHit& hit : hits) {
    if (hit.entry) entries.push_back(*hit.entry);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The literals as the text they stand for in the document: a literal made from text that held
// tokens of earlier passes gets their literals back in their place, and the literals whose
// tokens ended inside another literal are dropped, the others renumbered in order; the
// entries below `raw_count` (text that already read as a token) are taken as they are and
// numbered after all others. Nothing changes when no literal holds a token and none is raw.
void FlattenLiterals(ProtectedMarkdown& result, size_t raw_count) {
  std::vector<std::string>& literals = result.literals;
  const size_t total = literals.size();
  bool nested = false;
  for (size_t n = raw_count; n < total && !nested; ++n) {
    nested = literals[n].find(kTokenPrefix) != std::string::npos;
  }
  if (raw_count == 0 && !nested) return;
  // Each literal holds tokens of earlier entries only, so one pass in entry order expands them.
  for (size_t n = raw_count; n < total; ++n) {
    if (literals[n].find(kTokenPrefix) == std::string::npos) continue;
    const std::vector<TokenHit> hits = ScanTokens(literals[n], n);
    literals[n] = Restored(literals[n], hits, literals);
  }
  const std::vector<TokenHit> hits = ScanTokens(result.text, total);
  std::vector<bool> in_text(total, false);
  for (const TokenHit& hit : hits) {
    if (hit.entry) in_text[*hit.entry] = true;
  }
  constexpr size_t kDropped = static_cast<size_t>(-1);
  std::vector<size_t> renumbered(total, kDropped);
  std::vector<std::string> kept;
  const auto keep = [&](size_t n) {
    if (!in_text[n]) return;
    renumbered[n] = kept.size();
    kept.push_back(std::move(literals[n]));
  };
  for (size_t n = raw_count; n < total; ++n) keep(n);
  for (size_t n = 0; n < raw_count; ++n) keep(n);
  std::string text;
  text.reserve(result.text.size());
  size_t from = 0;
  for (const TokenHit& hit : hits) {
    if (!hit.entry) continue;
    text.append(std::string_view(result.text).substr(from, hit.begin - from));
    text += MarkdownLiteralToken(renumbered[*hit.entry]);
    from = hit.end;
  }
  text.append(std::string_view(result.text).substr(from));
  result.text = std::move(text);
  literals = std::move(kept);
}

std::string_view TrimLeftSpacesAndTabs(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

// The info string of a fence match (its first line without the opening backticks, trimmed
// and lower-cased) and what follows that line; `multiline` false for a one-line match.
struct FenceInfo {
  std::string info;
  std::string_view body;
  bool multiline = false;
};
FenceInfo InfoOf(std::string_view fence) {
  const size_t newline = fence.find('\n');
  if (newline == std::string_view::npos) return {};
  std::string_view first = fence.substr(0, newline);
  if (first.size() > 2 && first.starts_with(kFence)) first.remove_prefix(kFence.size());
  return {gosem::ToLowerString(gosem::TrimSpace(first)), fence.substr(newline + 1), true};
}

bool HasLetters(std::string_view word) {
  for (const char c : word) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80) return true;
  }
  return false;
}

std::string_view TrimPunctuation(std::string_view word) {
  constexpr std::string_view kCut = ".,:;()[]{}";
  const size_t first = word.find_first_not_of(kCut);
  if (first == std::string_view::npos) return {};
  const size_t last = word.find_last_not_of(kCut);
  return word.substr(first, last - first + 1);
}

// Every text of at most `longest` bytes that stands between "](" and the next ")" in `text`:
// a target without ")" is in `text` as "](" + target + ")" exactly when it is one of them.
// The next ")" is carried along, so the text is read once however many links it holds.
std::unordered_set<std::string_view> LinkTargetsIn(std::string_view text, size_t longest) {
  std::unordered_set<std::string_view> targets;
  size_t close = 0;
  for (size_t open = text.find("]("); open != std::string_view::npos;
       open = text.find("](", open + 1)) {
    const size_t from = open + 2;
    if (close < from) close = text.find(')', from);
    if (close == std::string_view::npos) break;
    if (close - from <= longest) targets.insert(text.substr(from, close - from));
  }
  return targets;
}

std::string DocPrefix(std::string_view language) {
  while (!language.empty() && language.front() == '/') language.remove_prefix(1);
  while (!language.empty() && language.back() == '/') language.remove_suffix(1);
  return "/doc/" + std::string(language) + "/";
}

}  // namespace

std::string MarkdownLiteralToken(size_t n) {
  return fmt::format("{}{}{}", kTokenPrefix, n, kTokenSuffix);
}

std::vector<std::string> SplitMarkdownBlocks(std::string_view text) {
  std::vector<std::string> blocks;
  std::string block;
  bool inside = false;
  std::string_view opening;
  const auto end_block = [&] {
    const std::string_view trimmed = gosem::TrimSpace(block);
    if (!trimmed.empty()) blocks.emplace_back(trimmed);
    block.clear();
  };
  for (const std::string_view line : gosem::SplitString(text, "\n")) {
    const std::string_view trimmed = gosem::TrimSpace(line);
    std::string_view marker;
    if (trimmed.starts_with("```")) {
      marker = "```";
    } else if (trimmed.starts_with("~~~")) {
      marker = "~~~";
    }
    if (!marker.empty()) {
      if (!inside) {
        inside = true;
        opening = marker;
      } else if (marker == opening) {
        inside = false;
      }
    }
    if (!trimmed.empty() || inside) {
      if (!block.empty()) block += '\n';
      block += line;
    } else {
      end_block();
    }
  }
  end_block();
  return blocks;
}

std::vector<std::string> SplitMarkdownChunks(std::string_view text, size_t limit) {
  std::vector<std::string> chunks;
  std::string chunk;
  const auto end_chunk = [&] {
    const std::string_view trimmed = gosem::TrimSpace(chunk);
    if (!trimmed.empty()) chunks.emplace_back(trimmed);
    chunk.clear();
  };
  for (const std::string& raw : SplitMarkdownBlocks(text)) {
    const std::string_view block = gosem::TrimSpace(raw);
    if (block.empty()) continue;
    if (!chunk.empty() && chunk.size() + 2 + block.size() > limit) end_chunk();
    if (!chunk.empty()) chunk += "\n\n";
    chunk += block;
  }
  end_chunk();
  return chunks;
}

bool IsNaturalLanguageText(std::string_view line) {
  const std::vector<std::string_view> words = gosem::Fields(line);
  if (words.size() < 2) return false;
  size_t with_letters = 0;
  bool all_capitals = true;
  for (const std::string_view word : words) {
    if (HasLetters(word)) ++with_letters;
    const std::string_view core = TrimPunctuation(word);
    if (core.empty() || gosem::ToUpperString(core) != core) all_capitals = false;
  }
  return with_letters >= 2 && !all_capitals;
}

bool IsTranslatableFence(std::string_view fence) {
  const FenceInfo info = InfoOf(fence);
  if (!info.multiline) return false;
  if (info.info == "mermaid") return true;
  if (info.info != "text") return false;
  std::string_view body = info.body;
  if (body.size() > 2 && body.ends_with(kFence)) body.remove_suffix(kFence.size());
  std::vector<std::string_view> lines;
  for (const std::string_view line : gosem::SplitString(body, "\n")) {
    const std::string_view trimmed = gosem::TrimSpace(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  if (lines.size() >= 2) return true;
  return lines.size() == 1 && IsNaturalLanguageText(lines[0]);
}

bool IsShellFence(std::string_view fence) {
  const FenceInfo info = InfoOf(fence);
  return info.multiline &&
         (info.info == "sh" || info.info == "zsh" || info.info == "bash" || info.info == "shell");
}

std::string ProtectShellFenceCommands(std::string_view fence, const ProtectLiteral& protect) {
  std::vector<std::string_view> lines = gosem::SplitString(fence, "\n");
  if (lines.size() < 2) return protect(std::string(fence));
  const auto is_comment = [](std::string_view line) {
    const std::string_view rest = TrimLeftSpacesAndTabs(line);
    return rest.starts_with("#") && !rest.starts_with("#!");
  };
  bool any_comment = false;
  for (size_t i = 1; i + 1 < lines.size(); ++i) any_comment = any_comment || is_comment(lines[i]);
  if (!any_comment) return protect(std::string(fence));
  std::vector<std::string> out(lines.begin(), lines.end());
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    if (TrimLeftSpacesAndTabs(lines[i]).empty() || is_comment(lines[i])) continue;
    out[i] = protect(std::string(lines[i]));
  }
  return gosem::JoinStrings(out, "\n");
}

ProtectedMarkdown ProtectMarkdownLiterals(std::string_view text) {
  ProtectedMarkdown result;
  const ProtectLiteral protect = [&result](std::string literal) {
    result.literals.push_back(std::move(literal));
    return MarkdownLiteralToken(result.literals.size() - 1);
  };
  // Text that already reads as a token goes behind a token of its own first, so that every
  // token prefix the passes see is one of ours; a token has the same kinds of bytes as that
  // text (capitals and digits), so no pass matches or classifies differently for it.
  const std::string plain = ReplaceEach(text, Pattern("tokenlike"), [&](Groups g) {
    return protect(std::string(g[0].data(), g[0].size()));
  });
  const size_t raw_count = result.literals.size();
  std::string fenced = ReplaceEach(plain, Pattern("fence"), [&](Groups g) {
    const std::string_view match(g[0].data(), g[0].size());
    if (IsTranslatableFence(match)) return std::string(match);
    if (IsShellFence(match)) return ProtectShellFenceCommands(match, protect);
    return protect(std::string(match));
  });
  std::string coded = ReplaceEach(fenced, Pattern("inline"), [&](Groups g) {
    return protect(std::string(g[0].data(), g[0].size()));
  });
  result.text = ReplaceEach(coded, Pattern("target"), [&](Groups g) {
    std::string out(g[1].data(), g[1].size());
    out += protect(std::string(g[2].data(), g[2].size()));
    out.append(g[3].data(), g[3].size());
    return out;
  });
  FlattenLiterals(result, raw_count);
  return result;
}

Expected<MarkdownPair> PrepareMarkdownReview(std::string_view source, std::string_view translation,
                                             std::span<const std::string> literals) {
  const std::vector<TokenHit> source_hits = ScanTokens(source, literals.size());
  const std::vector<TokenHit> translation_hits = ScanTokens(translation, literals.size());
  // The counts of each token, compared from the lowest entry up.
  const std::vector<size_t> want = SortedEntries(source_hits);
  const std::vector<size_t> got = SortedEntries(translation_hits);
  for (size_t i = 0, j = 0; i < want.size() || j < got.size();) {
    const size_t n =
        (j == got.size() || (i < want.size() && want[i] < got[j])) ? want[i] : got[j];
    size_t want_count = 0;
    size_t got_count = 0;
    for (; i < want.size() && want[i] == n; ++i) ++want_count;
    for (; j < got.size() && got[j] == n; ++j) ++got_count;
    if (want_count != got_count) {
      return FailInvalid(
          "model changed protected Markdown literal {}: expected {} occurrence(s), got {}",
          MarkdownLiteralToken(n), want_count, got_count);
    }
  }
  if (HasStray(source_hits) || HasStray(translation_hits)) {
    return FailInvalid("review input contains an unknown Markdown literal token");
  }
  return MarkdownPair{Restored(source, source_hits, literals),
                      Restored(translation, translation_hits, literals)};
}

std::vector<std::string> MarkdownFenceMarkers(std::string_view text) {
  std::vector<std::string> markers;
  for (const std::string_view line : gosem::SplitString(text, "\n")) {
    const std::string_view trimmed = gosem::TrimSpace(line);
    if (trimmed.size() >= 3 && trimmed.starts_with(kFence)) markers.emplace_back(trimmed);
  }
  return markers;
}

Status ValidateTranslatedMarkdown(std::string_view source, std::string_view translation,
                                  std::string_view source_language,
                                  std::string_view target_language) {
  // Each count is held to the source's own, not to an ideal form of it: a document with a
  // fence left open, or with three backticks inside a line, keeps them so in its translation.
  if (Count(source, kFence) != Count(translation, kFence)) {
    return FailInvalid("code fence structure changed");
  }
  if (CountMatches(source, Pattern("delimiter")) != CountMatches(translation, Pattern("delimiter"))) {
    return FailInvalid("code fence delimiter was moved into prose");
  }
  if (MarkdownFenceMarkers(source) != MarkdownFenceMarkers(translation)) {
    return FailInvalid("code fence order or language changed");
  }
  for (const std::string_view artifact : {"&lt;br&gt;", "&#x20;", "&#32;"}) {
    if (translation.find(artifact) != std::string_view::npos &&
        source.find(artifact) == std::string_view::npos) {
      return FailInvalid("translation introduced escaped HTML artifact {}", gosem::Quote(artifact));
    }
  }
  const std::string source_prefix = DocPrefix(source_language);
  const std::string target_prefix = DocPrefix(target_language);
  if (source_prefix != target_prefix && translation.find(source_prefix) != std::string_view::npos) {
    return FailInvalid("translation retained a source-language documentation link containing {}",
                       gosem::Quote(source_prefix));
  }
  std::vector<std::string_view> internal;
  size_t longest = 0;
  ReplaceEach(source, Pattern("link"), [&](Groups g) {
    const std::string_view target(g[1].data(), g[1].size());
    if (target.starts_with(target_prefix)) {
      internal.push_back(target);
      longest = std::max(longest, target.size());
    }
    return std::string();
  });
  if (internal.empty()) return Ok();
  const std::unordered_set<std::string_view> kept = LinkTargetsIn(translation, longest);
  for (const std::string_view target : internal) {
    if (!kept.contains(target)) {
      return FailInvalid("translation lost or changed internal link {}", gosem::Quote(target));
    }
  }
  return Ok();
}

Expected<MarkdownPair> ValidateMarkdownPart(std::string_view source, std::string_view translation,
                                            std::span<const std::string> literals,
                                            std::string_view source_language,
                                            std::string_view target_language) {
  VORN_ASSIGN_OR_RETURN(MarkdownPair pair, PrepareMarkdownReview(source, translation, literals),
                        "");
  VORN_TRY(ValidateTranslatedMarkdown(pair.source, pair.translation, source_language,
                                      target_language),
           "");
  return pair;
}

Expected<std::string> RestoreMarkdownLiterals(std::string_view text,
                                              std::span<const std::string> literals) {
  // The tokens are found in the text as given, in one pass: a token's text inside an inserted
  // literal is never looked at, and a token that would begin inside the one before it (text
  // after a token that completes a second token with the first one's last letter) is no token.
  const std::vector<TokenHit> hits = ScanTokens(text, literals.size());
  std::vector<size_t> counts(literals.size(), 0);
  for (const TokenHit& hit : hits) {
    if (hit.entry) ++counts[*hit.entry];
  }
  for (size_t n = 0; n < literals.size(); ++n) {
    if (counts[n] != 1) {
      return FailInvalid("model did not preserve protected Markdown literal {} exactly once",
                         MarkdownLiteralToken(n));
    }
  }
  if (HasStray(hits)) {
    return FailInvalid("translated output contains an unknown Markdown literal token");
  }
  return Restored(text, hits, literals);
}

Expected<std::string> RewriteMarkdownLinks(std::string_view text,
                                           std::span<const std::string> mappings) {
  std::string out(text);
  for (const std::string& mapping : mappings) {
    const size_t equals = mapping.find('=');
    const std::string_view from =
        equals == std::string::npos ? std::string_view() : gosem::TrimSpace(std::string_view(mapping).substr(0, equals));
    const std::string_view to =
        equals == std::string::npos ? std::string_view() : gosem::TrimSpace(std::string_view(mapping).substr(equals + 1));
    if (from.empty() || to.empty()) {
      return FailInvalid("invalid --link-map {}: expected source=destination", gosem::Quote(mapping));
    }
    out = gosem::ReplaceAll(out, from, to);
  }
  return out;
}

Expected<std::vector<std::string>> LoadMarkdownLinkMappings(const Context& ctx,
                                                            std::string_view path,
                                                            std::string_view source_language,
                                                            std::string_view target_language) {
  if (gosem::TrimSpace(path).empty()) return std::vector<std::string>{};
  VORN_ASSIGN_OR_RETURN(const std::string text, terminal::ReadFileWithin(ctx, path, terminal::kMaxDataFileBytes),
                        "read Markdown link map");
  const std::string decoding = "decode Markdown link map " + std::string(path);
  VORN_ASSIGN_OR_RETURN(const json::Value root, json::Unmarshal(text), decoding);
  // The file is a map[string]map[string]map[string]string: every level an object (null for
  // none), every innermost value a text.
  constexpr std::string_view kTypes[] = {"map[string]map[string]map[string]string",
                                         "map[string]map[string]string", "map[string]string",
                                         "string"};
  const auto object_at = [&](const json::Value& v, int depth) -> Expected<const json::Object*> {
    if (v.is_null()) return nullptr;
    const json::Object* members = v.IfObject();
    if (members == nullptr) {
      return Fail(Error::Wrap(decoding, json::CannotUnmarshal(json::KindName(v.kind()), kTypes[depth])));
    }
    return members;
  };
  const auto find = [](const json::Object* members, std::string_view key) -> const json::Value* {
    if (members == nullptr) return nullptr;
    const json::Value* found = nullptr;
    for (const auto& member : *members) {
      if (member.key == key) found = &member.value;  // the last of a repeated key, as Go's map
    }
    return found;
  };
  VORN_ASSIGN_OR_RETURN(const json::Object* languages, object_at(root, 0), "");
  // Every value is checked, as Go decodes the whole file before anything is looked up.
  if (languages != nullptr) {
    for (const auto& source : *languages) {
      VORN_ASSIGN_OR_RETURN(const json::Object* targets, object_at(source.value, 1), "");
      if (targets == nullptr) continue;
      for (const auto& target : *targets) {
        VORN_ASSIGN_OR_RETURN(const json::Object* pairs, object_at(target.value, 2), "");
        if (pairs == nullptr) continue;
        for (const auto& pair : *pairs) {
          if (!pair.value.is_null() && !pair.value.is_string()) {
            return Fail(
                Error::Wrap(decoding, json::CannotUnmarshal(json::KindName(pair.value.kind()), kTypes[3])));
          }
        }
      }
    }
  }
  const json::Value* source = find(languages, source_language);
  if (source == nullptr) {
    return FailInvalid("Markdown link map {} has no source language {}", path,
                       gosem::Quote(source_language));
  }
  const json::Value* target = find(source->IfObject(), target_language);
  if (target == nullptr) {
    return FailInvalid("Markdown link map {} has no {} to {} mapping", path, source_language,
                       target_language);
  }
  std::vector<std::string> mappings;
  std::map<std::string, size_t> seen;
  if (const json::Object* pairs = target->IfObject()) {
    for (const auto& pair : *pairs) {
      const std::optional<std::string_view> text_value = pair.value.IfString();
      const std::string value(text_value.value_or(std::string_view()));
      std::string mapping = std::string(pair.key) + "=" + value;
      if (const auto earlier = seen.find(std::string(pair.key)); earlier != seen.end()) {
        mappings[earlier->second] = std::move(mapping);
      } else {
        seen.emplace(std::string(pair.key), mappings.size());
        mappings.push_back(std::move(mapping));
      }
    }
  }
  return mappings;
}

std::string RemoveReasoningBlocks(std::string_view answer) {
  return ReplaceEach(answer, Pattern("think"), [](Groups) { return std::string(); });
}

Expected<std::string> CleanModelOutput(std::string_view answer) {
  const std::string removed = RemoveReasoningBlocks(answer);
  const std::string_view cleaned = gosem::TrimSpace(removed);
  if (cleaned.empty()) return FailInvalid("model returned no usable content");
  const std::string lower = gosem::ToLowerString(cleaned);
  if (lower.find("<think>") != std::string::npos || lower.find("</think>") != std::string::npos) {
    return FailInvalid("model reasoning leaked into the output");
  }
  return std::string(cleaned);
}

Expected<std::string> CleanGeneratedMarkdown(std::string_view answer, std::string_view chunk) {
  VORN_ASSIGN_OR_RETURN(const std::string cleaned, CleanModelOutput(answer), "");
  constexpr std::string_view kClose = "\n```";
  for (const std::string_view prefix : {"```markdown\n", "```md\n"}) {
    if (cleaned.starts_with(prefix) && cleaned.ends_with(kClose) &&
        cleaned.size() >= prefix.size() + kClose.size() &&
        Count(cleaned, kFence) == Count(chunk, kFence) + 2) {
      const std::string_view inner = std::string_view(cleaned).substr(
          prefix.size(), cleaned.size() - prefix.size() - kClose.size());
      return std::string(gosem::TrimSpace(inner));
    }
  }
  return cleaned;
}

Status WriteFileAtomically(const Context& ctx, std::string_view path, std::string_view data) {
  VORN_ASSIGN_OR_RETURN(const terminal::WorkingDir working, terminal::OpenWorkingDir(ctx, path),
                        "");
  const std::string dir = gosem::Dir(working.rel);
  if (dir != ".") VORN_TRY(working.dir->MakeDirs(dir, 0755), "create output directory");
  VORN_TRY(working.dir->WriteFile(working.rel, data, 0644,
                                  confined::WriteOptions{.temp_prefix = ".translate-markdown-"}),
           "write Markdown output");
  return Ok();
}

}  // namespace vorn::translatec
