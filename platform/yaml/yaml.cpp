#include "platform/yaml/yaml.h"

#include <yaml.h>

#include <string>
#include <utility>

namespace vorn::yaml {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string Text(const yaml_char_t* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// An explicit tag in its short form. A local tag whose name begins with "!" (written
// "!%21x", or through a %TAG prefix "!!") keeps its verbatim form, so that "!!" always means
// the core prefix.
std::string ShortTag(const yaml_char_t* tag) {
  std::string full = Text(tag);
  if (full.starts_with(kCoreTagPrefix)) return "!!" + full.substr(kCoreTagPrefix.size());
  if (full.starts_with("!!")) return "!<" + full + ">";
  return full;
}

bool AllOf(std::string_view text, bool (*ok)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!ok(c)) return false;
  }
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view WithoutSign(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return text;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsCoreFloat(std::string_view text) {
  text = WithoutSign(text);
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

}  // namespace

std::string_view PlainScalarTag(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return "!!null";
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    return "!!bool";
  }
  if (text == "<<") return "!!merge";
  if (AllOf(WithoutSign(text), IsDigit)) return "!!int";
  if (text.starts_with("0o") && AllOf(text.substr(2), IsOctal)) return "!!int";
  if (text.starts_with("0x") && AllOf(text.substr(2), IsHex)) return "!!int";
  const std::string_view unsigned_text = WithoutSign(text);
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    return "!!float";
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return "!!float";
  if (IsCoreFloat(text)) return "!!float";
  return "!!str";
}

// The tag of a scanned tag token as the source wrote it. The scanner gives a verbatim tag
// an empty handle, and "!" alone the empty handle with the suffix "!".
std::string WrittenTag(const yaml_token_t& token) {
  const std::string handle = Text(token.data.tag.handle);
  const std::string suffix = Text(token.data.tag.suffix);
  if (!handle.empty()) return handle + suffix;
  if (suffix == "!") return suffix;
  return "!<" + suffix + ">";
}

struct Reader::Impl {
  explicit Impl(std::string_view bytes) {
    const auto* input = reinterpret_cast<const unsigned char*>(bytes.data());
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, input, bytes.size());
    yaml_parser_initialize(&scanner);
    yaml_parser_set_input_string(&scanner, input, bytes.size());
  }
  ~Impl() {
    yaml_parser_delete(&parser);
    yaml_parser_delete(&scanner);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The written form of the next tag of the stream. libyaml's events carry only the resolved
  // tag, so a second parser over the same bytes serves as a scanner, advanced only when an
  // event carries a tag: each tagged node has exactly one tag token, the events report the
  // nodes in the order of their tokens, and the scanner reads the very tokens the parser has
  // just read, so the tag is always there to be found.
  std::string NextWrittenTag() {
    for (;;) {
      yaml_token_t token{};
      const bool scanned = yaml_parser_scan(&scanner, &token) != 0;
      const yaml_token_type_t type = token.type;
      std::string written;
      if (type == YAML_TAG_TOKEN) written = WrittenTag(token);
      yaml_token_delete(&token);
      VORN_CHECK(scanned && type != YAML_NO_TOKEN && type != YAML_STREAM_END_TOKEN,
                 "the scanner meets the tag the parser reported");
      if (type == YAML_TAG_TOKEN) return written;
    }
  }

  // The next event, or the parser's error (kept for every later call).
  Status NextEvent(yaml_event_t& event) {
    if (failure) return Fail(*failure);
    if (yaml_parser_parse(&parser, &event) == 0) {
      const std::size_t line = parser.problem_mark.line + 1;
      std::string problem = parser.problem == nullptr ? "unknown error" : parser.problem;
      failure = Error("yaml: line " + std::to_string(line) + ": " + problem,
                      ErrorCode::kInvalidArgument);
      return Fail(*failure);
    }
    return Ok();
  }

  yaml_parser_t parser{};
  yaml_parser_t scanner{};
  std::optional<Error> failure;
  int documents = 0;
  bool ended = false;
};

// Frees an event on every way out of the loop body.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { yaml_event_delete(&event_); }
  yaml_event_t& get() { return event_; }

 private:
  yaml_event_t event_{};
};

Reader::Reader(std::string_view bytes) : impl_(std::make_unique<Impl>(bytes)) {}
Reader::~Reader() = default;

Expected<std::optional<Document>> Reader::Next() {
  if (impl_->ended) return std::optional<Document>();
  Document document;
  std::vector<NodeId> open;  // the document and the collections not closed yet
  const auto add = [&](Node node) -> NodeId {
    const NodeId id = document.nodes_.size();
    document.nodes_.push_back(std::move(node));
    if (!open.empty()) document.nodes_[open.back()].children.push_back(id);
    return id;
  };
  for (;;) {
    Event event;
    VORN_TRY(impl_->NextEvent(event.get()), "");
    const yaml_event_t& e = event.get();
    const int line = static_cast<int>(e.start_mark.line) + 1;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        impl_->ended = true;
        if (impl_->documents == 0) {
          impl_->failure = Error("EOF", ErrorCode::kOutOfRange);
          return Fail(*impl_->failure);
        }
        return std::optional<Document>();
      case YAML_DOCUMENT_START_EVENT:
        open.push_back(add(Node{.kind = NodeKind::kDocument, .line = line}));
        break;
      case YAML_DOCUMENT_END_EVENT:
        ++impl_->documents;
        return std::optional<Document>(std::move(document));
      case YAML_ALIAS_EVENT:
        add(Node{.kind = NodeKind::kAlias, .anchor = Text(e.data.alias.anchor), .line = line});
        break;
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        std::string value(reinterpret_cast<const char*>(s.value), s.length);
        std::string tag;
        std::string written;
        if (s.tag != nullptr) {
          tag = ShortTag(s.tag);
          written = impl_->NextWrittenTag();
        } else if (s.style == YAML_PLAIN_SCALAR_STYLE) {
          tag = std::string(PlainScalarTag(value));
        } else {
          tag = "!!str";
        }
        add(Node{.kind = NodeKind::kScalar,
                 .tag = std::move(tag),
                 .written_tag = std::move(written),
                 .anchor = Text(s.anchor),
                 .value = std::move(value),
                 .line = line});
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // The document itself is the first open node.
        if (open.size() > static_cast<std::size_t>(kMaxNesting)) {
          impl_->failure = Error("nesting too deep (over " + std::to_string(kMaxNesting) +
                                     " levels)",
                                 ErrorCode::kInvalidArgument);
          return Fail(*impl_->failure);
        }
        const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
        const yaml_char_t* tag = sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        const yaml_char_t* anchor =
            sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        open.push_back(add(Node{.kind = sequence ? NodeKind::kSequence : NodeKind::kMapping,
                                .tag = tag != nullptr ? ShortTag(tag)
                                                      : std::string(sequence ? "!!seq" : "!!map"),
                                .written_tag = tag != nullptr ? impl_->NextWrittenTag()
                                                              : std::string(),
                                .anchor = Text(anchor),
                                .line = line}));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        open.pop_back();
        break;
    }
  }
}

}  // namespace vorn::yaml
