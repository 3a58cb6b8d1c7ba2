/*
 * Reads Dockerfile text for the images it names and refuses instructions the sandbox does not
 * allow. CheckDockerfile normalises line ends and runs checkDockerfile once for each escape
 * character that may apply; that function joins continued lines, resolves variables and returns
 * the images outside the build's own stages. Callers must still put those names through
 * CheckImage. The two Filter methods judge existing images through imageInfo: whether a tag may be
 * replaced, and whether a base image's ONBUILD triggers are acceptable. In doubtful cases, such as
 * an unresolved variable, the build is refused.
 */
#include "scripts/sservices/aiworker/dockerfilter/build_policy.h"

#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/base/ascii.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"

namespace vorn::dockerfilter {
namespace {

constexpr std::string_view kUntrustedLabel = "vorn.untrusted";

const RE2& TagPattern() {
  // One leading letter or digit and up to 511 more characters, so a tag has 1 to 512. Blanks,
  // quotes and control characters do not match.
  static const RE2 pattern(R"(^[A-Za-z0-9][A-Za-z0-9._/:@+-]{0,511}$)");
  return pattern;
}

const RE2& EscapeDirective() {
  // The multi-line flag lets the directive match on any line, not just at the top of the text. A
  // match adds a second check and does not replace the first, so matching too often can only make
  // the result stricter.
  static const RE2 pattern(R"((?m)^[ \t]*#[ \t]*(?i:escape)[ \t]*=[ \t]*`)");
  return pattern;
}

const RE2& VariablePattern() {
  // Forms with a modifier, such as "${V:-x}", do not match. Their dollar sign stays in the text,
  // and resolveImageName refuses the name for it.
  static const RE2 pattern(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)\}|\$([A-Za-z_][A-Za-z0-9_]*))");
  return pattern;
}

std::string_view TrimBlanksRight(std::string_view s) {
  const std::size_t end = s.find_last_not_of(" \t");
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

bool IsComment(std::string_view line) {
  // Blank lines count as comments, so they do not end a continued instruction either.
  const std::string_view trimmed = gosem::TrimSpace(line);
  return trimmed.empty() || trimmed.front() == '#';
}

// The instructions of a text: its logical lines, comments and directives skipped (also in
// the middle of a continued instruction).
std::vector<std::string> LogicalLines(std::string_view text, char escape) {
  std::vector<std::string> out;
  std::string pending;
  // Moves the collected instruction to the output. Clearing pending each time keeps one
  // instruction from running into the next.
  const auto flush = [&] {
    const std::string_view trimmed = gosem::TrimSpace(pending);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    pending.clear();
  };
  for (const std::string_view raw : gosem::SplitString(text, "\n")) {
    if (IsComment(raw)) continue;
    const std::string_view line = TrimBlanksRight(raw);
    if (!line.empty() && line.back() == escape) {
      // The escape character is replaced by a blank. "COPY a \" followed by "b" becomes "COPY a
      // b", and the later split into fields ignores the double blank.
      pending.append(line.substr(0, line.size() - 1));
      pending.push_back(' ');
      continue;
    }
    pending.append(line);
    flush();
  }
  // A text that ends in a continued line still holds an instruction, which must be checked too.
  flush();
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The keyword (upper case) and the trimmed arguments of an instruction.
std::pair<std::string, std::string_view> SplitInstruction(std::string_view instruction) {
  std::size_t end = 0;
  while (end < instruction.size() && !IsBlank(instruction[end])) ++end;
  // The arguments are a view into the caller's string, which must outlive them.
  return {AsciiUpper(instruction.substr(0, end)), gosem::TrimSpace(instruction.substr(end))};
}

// The one instruction of a text without line feeds, as a pass over it would read it; nullopt
// when it holds none.
std::optional<std::string_view> SingleInstruction(std::string_view text, char escape) {
  // These steps follow LogicalLines for a single line, so the unwrapping of nested ONBUILD sees
  // the instruction that a full pass would see.
  if (IsComment(text)) return std::nullopt;
  std::string_view line = TrimBlanksRight(text);
  if (!line.empty() && line.back() == escape) line.remove_suffix(1);
  line = gosem::TrimSpace(line);
  if (line.empty()) return std::nullopt;
  return line;
}

bool IsInteger(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  // Digit strings longer than 18 do not count as a stage number and are handled as image names,
  // which puts them under the image check.
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool AddFetches(std::string_view source) {
  // A variable may expand to an address, and its value is not worked out here, so any dollar sign
  // counts as a possible fetch.
  return source.find("://") != std::string_view::npos || AsciiLower(source.substr(0, 4)) == "git@" ||
         source.find('$') != std::string_view::npos;
}

}  // namespace

Expected<std::string> resolveImageName(std::string_view name, const BuildVariables* variables,
                                       const BuildVariables& defaults) {
  std::string out;
  re2::StringPiece input(name.data(), name.size());
  re2::StringPiece braced;
  re2::StringPiece plain;
  std::size_t copied = 0;
  // Each match moves input past itself, and its new start gives the end of the match in name. For
  // "repo/${V}:1" that end is 9 and the length is 1 + 3 = 4, so "repo/" is copied, then the value
  // of V; the tail ":1" follows after the loop.
  while (RE2::FindAndConsume(&input, VariablePattern(), &braced, &plain)) {
    // One of the two groups takes part in a match, and the other has null data. The braced form is
    // three characters longer than its name, the plain form one.
    const std::string variable(braced.data() != nullptr ? braced : plain);
    const std::size_t match_end = static_cast<std::size_t>(input.data() - name.data());
    const std::size_t match_length = (braced.data() != nullptr ? braced.size() + 3 : plain.size() + 1);
    out.append(name.substr(copied, match_end - match_length - copied));
    copied = match_end;
    std::optional<std::string> value;
    if (variables != nullptr) {
      // The request's build arguments come first and the ARG defaults second, as in a real build.
      // An ARG without a default is known and empty, so "alpine$V" then gives "alpine".
      if (const auto it = variables->find(variable); it != variables->end()) value = it->second;
    }
    if (!value) {
      if (const auto it = defaults.find(variable); it != defaults.end()) value = it->second;
    }
    if (!value) {
      return Fail(Refusal(fmt::format("image name {} uses an unknown variable", gosem::Quote(name))));
    }
    out.append(*value);
  }
  out.append(name.substr(copied));
  // This looks at the result and not the input, so it also catches a value that itself holds a
  // variable. Values are not expanded again.
  if (out.find_first_of("$\\") != std::string::npos) {
    return Fail(Refusal(fmt::format("image name {} cannot be resolved", gosem::Quote(name))));
  }
  return out;
}

Expected<InstructionArguments> instructionArguments(std::string_view text) {
  InstructionArguments result;
  std::vector<std::string_view> parts = gosem::Fields(text);
  std::size_t first = 0;
  // Flags count only ahead of the first ordinary argument. A repeated flag keeps its last value,
  // and a flag without an equals sign gets an empty one.
  while (first < parts.size() && parts[first].size() > 1 && parts[first].starts_with("--")) {
    const std::string_view flag = parts[first].substr(2);
    const std::size_t equals = flag.find('=');
    result.flags[AsciiLower(flag.substr(0, equals))] =
        equals == std::string_view::npos ? std::string() : std::string(flag.substr(equals + 1));
    ++first;
  }
  std::string joined;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(parts[i]);
  }
  std::vector<std::string> arguments;
  if (joined.starts_with("[")) {
    // The bracket marks the JSON form, which allows blanks inside names. Text that is not a list
    // of strings is refused here, not read as plain words.
    Expected<json::ParsedPrefix> parsed = json::ParseFirst(joined);
    const json::Array* list = parsed ? parsed->value.IfArray() : nullptr;
    bool strings = list != nullptr;
    if (list != nullptr) {
      for (const json::Value& entry : *list) {
        const std::optional<std::string_view> s = entry.IfString();
        if (!s) {
          strings = false;
          break;
        }
        arguments.emplace_back(*s);
      }
    }
    if (!strings) return Fail(Refusal(fmt::format("invalid instruction {}", gosem::Quote(text))));
  } else {
    for (const std::string_view part : gosem::Fields(joined)) arguments.emplace_back(part);
  }
  // The last argument is the destination: "--chown=1 a b /dst/" leaves the sources a and b. With
  // fewer than two arguments the sources stay empty.
  if (arguments.size() >= 2) {
    arguments.pop_back();
    result.sources = std::move(arguments);
  }
  return result;
}

Expected<std::vector<BuildImage>> checkDockerfile(std::string_view text, char escape,
                                                  const BuildVariables* variables) {
  std::vector<BuildImage> images;
  // Names and defaults gather as the lines are read, so an image name can use just the ARGs and
  // stages above it.
  BuildVariables defaults;
  std::set<std::string> stages;
  bool seen_from = false;
  for (const std::string& instruction : LogicalLines(text, escape)) {
    auto [keyword, arguments] = SplitInstruction(instruction);
    if (keyword == "ONBUILD") {
      // A trigger is a Dockerfile of its own (fresh tables, no build variables). It holds one
      // line, so a trigger that is itself an ONBUILD is unwrapped here rather than by
      // recursing once per level.
      std::string_view trigger = arguments;
      for (;;) {
        const std::optional<std::string_view> inner = SingleInstruction(trigger, escape);
        if (!inner) break;
        const auto [inner_keyword, inner_arguments] = SplitInstruction(*inner);
        if (inner_keyword != "ONBUILD") break;
        trigger = inner_arguments;
      }
      // After the loop the trigger is no ONBUILD, so this goes one level deep. With no build
      // variables and a fresh table of defaults, a trigger such as "COPY --from=$X a b" is refused
      // for its unknown variable.
      VORN_ASSIGN_OR_RETURN(std::vector<BuildImage> triggered,
                            checkDockerfile(trigger, escape, nullptr), "");
      images.insert(images.end(), triggered.begin(), triggered.end());
      continue;
    }
    if (keyword == "ARG") {
      // An ARG after the first FROM belongs to a stage and does not serve later FROM lines, so its
      // default is not recorded.
      if (seen_from) continue;
      for (const std::string_view part : gosem::Fields(arguments)) {
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) {
          // The name is recorded even without a default, so that using it in an image name is not
          // taken for an unknown variable.
          defaults[std::string(part)] = "";
          continue;
        }
        // Quotes around the value are stripped: VERSION="3.19" is stored as 3.19.
        std::string_view value = part.substr(equals + 1);
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        defaults[std::string(part.substr(0, equals))] = std::string(value);
      }
      continue;
    }
    if (keyword == "FROM") {
      std::vector<std::string_view> parts = gosem::Fields(arguments);
      std::size_t first = 0;
      while (first < parts.size() && parts[first].size() > 1 && parts[first].starts_with("--")) ++first;
      // The loop above has skipped flags such as --platform, so a FROM with nothing else ends up
      // here.
      if (first == parts.size()) return Fail(Refusal("FROM without an image"));
      VORN_ASSIGN_OR_RETURN(std::string ref, resolveImageName(parts[first], variables, defaults), "");
      const std::string lower = AsciiLower(ref);
      // The stage's own name is added after this test, so "FROM alpine AS alpine" still lists
      // alpine as an image. Stage names are compared in lower case on both sides.
      if (lower != "scratch" && !stages.contains(lower)) images.push_back({std::move(ref), true});
      if (parts.size() - first >= 3 && AsciiLower(parts[first + 1]) == "as") {
        stages.insert(AsciiLower(parts[first + 2]));
      }
      seen_from = true;
      continue;
    }
    if (keyword == "COPY" || keyword == "ADD") {
      VORN_ASSIGN_OR_RETURN(const InstructionArguments parsed, instructionArguments(arguments), "");
      if (const auto from = parsed.flags.find("from"); from != parsed.flags.end()) {
        if (keyword == "ADD") return Fail(Refusal("ADD --from is not allowed"));
        VORN_ASSIGN_OR_RETURN(std::string ref, resolveImageName(from->second, variables, defaults), "");
        // A number or the name of an earlier stage refers to this build. Anything else is an
        // image, marked as no base, because copying from it runs none of its triggers.
        if (!IsInteger(ref) && !stages.contains(AsciiLower(ref))) images.push_back({std::move(ref), false});
        continue;
      }
      if (keyword == "ADD") {
        // The check is for ADD alone, since COPY does not fetch remote sources.
        for (const std::string& source : parsed.sources) {
          if (AddFetches(source)) {
            return Fail(Refusal(fmt::format(
                "ADD {} is not allowed: the daemon would fetch it from the host network; download "
                "it in a RUN step",
                gosem::Quote(source))));
          }
        }
      }
    }
  }
  return images;
}

Expected<std::vector<BuildImage>> CheckDockerfile(std::string_view text,
                                                  const BuildVariables* variables) {
  // Trailing blanks are trimmed without carriage returns, so a CRLF line end would hide the escape
  // character and split a continued instruction.
  const std::string normalized = gosem::ReplaceAll(text, "\r\n", "\n");
  VORN_ASSIGN_OR_RETURN(std::vector<BuildImage> images, checkDockerfile(normalized, '\\', variables), "");
  // The backslash reading has already passed at this point. When the directive occurs, the
  // backtick reading must pass as well, and the images of both are returned, possibly with
  // duplicates.
  if (RE2::PartialMatch(normalized, EscapeDirective())) {
    VORN_ASSIGN_OR_RETURN(const std::vector<BuildImage> second,
                          checkDockerfile(normalized, '`', variables), "");
    images.insert(images.end(), second.begin(), second.end());
  }
  return images;
}

Status Filter::checkTag(const Context& ctx, std::string_view version, std::string_view tag) const {
  if (!RE2::FullMatch(tag, TagPattern())) {
    return Fail(Refusal(fmt::format("image tag {} is not valid", gosem::Quote(tag))));
  }
  VORN_ASSIGN_OR_RETURN(const ImageInfo info, imageInfo(ctx, version, tag), "");
  // A name no image holds yet can be taken freely.
  if (!info.found) return Ok();
  const auto label = info.labels.find(std::string(kUntrustedLabel));
  // Filter::build puts this label with the value "1" on the builds it forwards, so a sandbox may
  // rebuild its own tag but not replace an image without the label.
  if (label == info.labels.end() || label->second != "1") {
    return Fail(Refusal(fmt::format("a sandboxed build cannot replace image {}; use a new tag",
                                    gosem::Quote(tag))));
  }
  return Ok();
}

Status Filter::checkBaseImage(const Context& ctx, std::string_view version,
                              std::string_view reference, std::string_view platform) const {
  // This runs before imageInfo, whose answer decides whether the image is there and which triggers
  // it has.
  VORN_TRY(ensureImage(ctx, version, reference, platform), "");
  VORN_ASSIGN_OR_RETURN(const ImageInfo info, imageInfo(ctx, version, reference), "");
  if (!info.found) {
    return Fail(Refusal(fmt::format("base image {} is not available", gosem::Quote(reference))));
  }
  // The inner refusal is wrapped so the message names the base image; the trigger is not in the
  // client's own Dockerfile, where they would look first.
  const auto refused = [&](const vorn::Error& refusal) {
    return Fail(Refusal(fmt::format("base image {} has an ONBUILD trigger that is not allowed: {}",
                                    gosem::Quote(reference), refusal.message())));
  };
  // The images a trigger names are judged by the image rule only: neither pulled nor opened.
  for (const std::string& trigger : info.triggers) {
    // Each trigger is checked as a small Dockerfile without build variables, under the same ADD
    // and variable rules as the client's text.
    Expected<std::vector<BuildImage>> images = CheckDockerfile(trigger, nullptr);
    if (!images) return refused(images.error());
    for (const BuildImage& image : *images) {
      if (const Status allowed = CheckImage(image.Ref); !allowed) return refused(allowed.error());
    }
  }
  return Ok();
}

}  // namespace vorn::dockerfilter
