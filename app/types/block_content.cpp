/*
 * Decides whether a JSON document of editor blocks is acceptable, and carries its raw text between
 * memory, JSON and SQL. Valid parses the stored bytes, ValidDocument reads the outer record, and
 * ValidBlock picks the rule for a block by its type. The rules share readers built on EachField,
 * which return false for a wrong JSON type and leave an absent field at its starting value, so a
 * rule sets defaults first and checks ranges after. UnmarshalJSON and Scan check JSON syntax
 * alone; block rules run when Valid or ValidBlockContentBlock is called.
 */
#include "app/types/block_content.h"

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/gosem/utf8.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"

namespace vorn::types {
namespace {

// The text and form name limits count bytes, while the caption limit counts runes: a caption of
// 300 two-byte letters is 600 bytes and still fits.
constexpr std::size_t kMaxBlockTextBytes = 20000;
constexpr std::size_t kMaxGalleryImages = 50;
constexpr std::size_t kMaxGalleryCaptionChars = 300;
constexpr std::size_t kMaxContactFormNameBytes = 64;

// A path segment may not start with a dot or be empty, so "/static/img/a.png" matches but
// "/static/../a.png" and "/static/img//a.png" do not. The pattern is compiled once, on the first
// call.
const RE2& StaticFilePattern() {
  static const RE2 re(R"re(^/static/(?:[A-Za-z0-9_-][A-Za-z0-9_.-]*/)*[A-Za-z0-9_-][A-Za-z0-9_.-]*$)re");
  return re;
}
const RE2& EditorMediaPattern() {
  static const RE2 re(R"re(^/media/editor_media/[A-Za-z0-9_-]{16,64}/image$)re");
  return re;
}

Error InvalidJson() { return InvalidArgument("invalid JSON for BlockContent"); }

// ---- reading JSON as Go decodes it into records -------------------------------------------
// A record field takes every member whose key names it (any letter case), in order, so the
// last one counts; null leaves a text or number as it was and makes a list absent; a member
// of another JSON type makes the whole record unreadable (false), even when a later one is
// good.

template <class Take>
bool EachField(const json::Value& record, std::string_view name, Take take) {
  // A record that is not an object, null included, is unreadable.
  const json::Object* members = record.IfObject();
  if (members == nullptr) return false;
  for (const json::Member& member : *members) {
    // The first refused member ends the read. When no key matches, take is not called and the
    // result is still true, so callers must detect a missing field by its default.
    if (json::KeyMatchesFold(member.key, name) && !take(member.value)) return false;
  }
  return true;
}

// With {"text":"a","Text":null} the result is "a"; with {"text":1,"Text":"a"} the read fails at
// the number.
bool ReadText(const json::Value& record, std::string_view name, std::string& out) {
  return EachField(record, name, [&](const json::Value& v) {
    if (v.is_null()) return true;
    const std::optional<std::string_view> text = v.IfString();
    if (!text) return false;
    out.assign(*text);
    return true;
  });
}

bool ReadInteger(const json::Value& record, std::string_view name, std::int64_t& out) {
  return EachField(record, name, [&](const json::Value& v) {
    if (v.is_null()) return true;
    if (!v.is_number()) return false;
    // A number that does not convert to an int64 makes the record unreadable instead of being
    // rounded.
    const Expected<std::int64_t> n = v.AsInt64();
    if (!n) return false;
    out = *n;
    return true;
  });
}

// A list field whose elements pass `element_ok`; nullptr when absent or null.
template <class ElementOk>
bool ReadList(const json::Value& record, std::string_view name, const json::Array*& out,
              ElementOk element_ok) {
  return EachField(record, name, [&](const json::Value& v) {
    if (v.is_null()) {
      // Here null undoes an earlier member: "items":[1] followed by "items":null ends as an absent
      // list.
      out = nullptr;
      return true;
    }
    const json::Array* elements = v.IfArray();
    if (elements == nullptr) return false;
    for (const json::Value& element : *elements) {
      if (!element_ok(element)) return false;
    }
    // Set after the whole list has passed. The pointer refers into the record, which must outlive
    // it.
    out = elements;
    return true;
  });
}

bool AnyValue(const json::Value&) { return true; }
bool TextOrNull(const json::Value& v) { return v.is_null() || v.is_string(); }

// A nested record field (an object member read into a record): null leaves it as it was.
bool ReadRecord(const json::Value& record, std::string_view name, const json::Value*& out) {
  return EachField(record, name, [&](const json::Value& v) {
    if (v.is_null()) return true;
    if (!v.is_object()) return false;
    // Points into the record without copying; when the name repeats, the last object is the one
    // kept.
    out = &v;
    return true;
  });
}

// ---- block rules ------------------------------------------------------------------------------

bool ValidTextBlock(const json::Value& data, bool visible) {
  std::string text;
  if (!ReadText(data, "text", text)) return false;
  // The flag selects the rule: a quote needs visible text, while a paragraph has just a size
  // limit, so an empty or missing paragraph text passes.
  return visible ? HasVisibleText(text) : text.size() <= kMaxBlockTextBytes;
}

bool ValidHeader(const json::Value& data) {
  std::string text;
  // Zero lies outside 2 to 4, so a header without a level is refused.
  std::int64_t level = 0;
  if (!ReadText(data, "text", text) || !ReadInteger(data, "level", level)) return false;
  return HasVisibleText(text) && level >= 2 && level <= 4;
}

bool ValidList(const json::Value& data) {
  std::string style;
  const json::Array* items = nullptr;
  // Items may be of any JSON type, since the rule below asks just for a known style and a
  // non-empty list.
  if (!ReadText(data, "style", style) || !ReadList(data, "items", items, AnyValue)) return false;
  return (style == "ordered" || style == "unordered" || style == "checklist") &&
         items != nullptr && !items->empty();
}

bool ValidCode(const json::Value& data) {
  std::string code;
  return ReadText(data, "code", code) && code.size() <= kMaxBlockTextBytes;
}

bool ValidTable(const json::Value& data) {
  // This pass checks types and lets a null row through; the loop further down refuses null and
  // empty rows. So [["a",null]] passes, while [[]] and [null] do not.
  const auto row_ok = [](const json::Value& row) {
    if (row.is_null()) return true;
    const json::Array* cells = row.IfArray();
    if (cells == nullptr) return false;
    for (const json::Value& cell : *cells) {
      if (!TextOrNull(cell)) return false;
    }
    return true;
  };
  const json::Array* rows = nullptr;
  if (!ReadList(data, "content", rows, row_ok)) return false;
  if (rows == nullptr || rows->empty()) return false;
  for (const json::Value& row : *rows) {
    const json::Array* cells = row.IfArray();
    if (cells == nullptr || cells->empty()) return false;
  }
  return true;
}

bool ValidImage(const json::Value& data) {
  const json::Value* file = nullptr;
  if (!ReadRecord(data, "file", file)) return false;
  // Stays empty when the file or its URL is absent, and an empty URL fails the check below.
  std::string url;
  if (file != nullptr && !ReadText(*file, "url", url)) return false;
  return ValidBlockImageURL(url);
}

bool ValidEmbed(const json::Value& data) {
  std::string source, video;
  if (!ReadText(data, "source", source) || !ReadText(data, "video", video)) return false;
  // The source is required; the video may be absent, but once given it must be an https URL too.
  return IsHTTPSURL(source) && (video.empty() || IsHTTPSURL(video));
}

struct GalleryImage {
  std::string url;
  std::string caption;
};

// One element of "images": null reads as an image with no URL and no caption.
bool ReadGalleryImage(const json::Value& element, GalleryImage& image) {
  if (element.is_null()) return true;
  return ReadText(element, "url", image.url) && ReadText(element, "caption", image.caption);
}

bool ValidGallery(const json::Value& data) {
  const json::Array* images = nullptr;
  // The reader runs this type check on every "images" member, even one that a later member
  // replaces. Limits and URLs are checked afterwards, on the list that was kept.
  if (!ReadList(data, "images", images, [](const json::Value& element) {
        GalleryImage image;
        return ReadGalleryImage(element, image);
      })) {
    return false;
  }
  if (images == nullptr || images->empty() || images->size() > kMaxGalleryImages) return false;
  for (const json::Value& element : *images) {
    GalleryImage image;
    static_cast<void>(ReadGalleryImage(element, image));  // its types were checked above
    // Narrower than the image block: https and static URLs are refused here. A null element has an
    // empty URL and fails as well.
    if (!RE2::PartialMatch(image.url, EditorMediaPattern())) return false;
    if (gosem::RuneCount(image.caption) > kMaxGalleryCaptionChars) return false;
  }
  return true;
}

bool ValidContactForm(const json::Value& data) {
  std::string form;
  return ReadText(data, "form", form) && ValidContactFormName(form);
}

bool ValidBlock(std::string_view type, const json::Value& data) {
  // Every block's data is an object first, whatever its type.
  if (!data.is_object()) return false;
  // Types are compared exactly, so "Header" does not reach the header rule.
  if (type == "paragraph") return ValidTextBlock(data, false);
  if (type == "header") return ValidHeader(data);
  if (type == "list") return ValidList(data);
  if (type == "quote") return ValidTextBlock(data, true);
  if (type == "code") return ValidCode(data);
  if (type == "table") return ValidTable(data);
  if (type == "delimiter") return true;
  if (type == "image") return ValidImage(data);
  if (type == "embed") return ValidEmbed(data);
  if (type == "gallery") return ValidGallery(data);
  if (type == "contact-form") return ValidContactForm(data);
  // Any other type passes if it is not blank, with nothing more asked of its data than being an
  // object. A missing type reads as "" and is refused.
  return !gosem::TrimSpace(type).empty();
}

// One block as the document record holds it: its type and the raw value of its data (null
// when absent, as an absent raw member is no JSON object).
struct EditorBlock {
  std::string type;
  json::Value data;
};

bool ReadBlock(const json::Value& element, EditorBlock& block) {
  // A null element reads as a block without type or data; ValidBlock then refuses it because its
  // data is not an object.
  if (element.is_null()) return true;
  if (!element.is_object()) return false;
  if (!ReadText(element, "type", block.type)) return false;
  // The data is kept raw: every member that names it replaces it, null included.
  return EachField(element, "data", [&](const json::Value& v) {
    block.data = v;
    return true;
  });
}

bool ValidDocument(const json::Value& document) {
  if (!document.is_object()) return false;
  std::int64_t time = 0;
  std::string version;
  const json::Array* blocks = nullptr;
  if (!ReadInteger(document, "time", time) || !ReadText(document, "version", version) ||
      !ReadList(document, "blocks", blocks, [](const json::Value& element) {
        EditorBlock block;
        return ReadBlock(element, block);
      })) {
    return false;
  }
  // A missing time stays 0 and passes, a missing version stays empty and fails, and an empty block
  // list is fine: {"version":"2","blocks":[]} is valid.
  if (time < 0 || version.empty() || blocks == nullptr) return false;
  for (const json::Value& element : *blocks) {
    EditorBlock block;
    static_cast<void>(ReadBlock(element, block));  // its types were checked above
    if (!ValidBlock(block.type, block.data)) return false;
  }
  return true;
}

bool IsNullLiteral(std::string_view bytes) { return gosem::TrimSpace(bytes) == "null"; }

}  // namespace

// ---- shared rules -----------------------------------------------------------------------------

bool HasVisibleText(std::string_view text) {
  // Works in two passes: tags are dropped, then "&nbsp;" becomes a space, and what remains must
  // not be blank. "<b>&nbsp;</b>" turns into "&nbsp;", then " ", and so has no visible text.
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      const std::size_t close = text.find('>', i);
      // An unclosed tag hides the rest: "a<b" shows "a", and "<b" shows nothing.
      if (close == std::string_view::npos) break;
      i = close;
    } else if (text[i] != '>') {
      shown += text[i];
    }
  }
  // Replacing after the tags are gone also catches an entity that a tag had split, as in
  // "&nb<i>sp;".
  std::string spaced;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (std::string_view(shown).substr(i).starts_with("&nbsp;")) {
      spaced += ' ';
      // "&nbsp;" has six characters; the loop's own step skips the sixth.
      i += 5;
    } else {
      spaced += shown[i];
    }
  }
  return !gosem::TrimSpace(spaced).empty();
}

bool IsHTTPSURL(std::string_view text) {
  const Expected<gosem::Url> url = gosem::ParseRequestUri(text);
  return url && url->scheme == "https" && !url->host.empty();
}

bool ValidBlockImageURL(std::string_view url) {
  // PartialMatch covers the whole URL here because both patterns are anchored with ^ and $;
  // without the anchors a match inside a longer URL would pass.
  return IsHTTPSURL(url) || RE2::PartialMatch(url, StaticFilePattern()) ||
         RE2::PartialMatch(url, EditorMediaPattern());
}

bool ValidContactFormName(std::string_view name) {
  // The empty check must come first, since front() and back() need at least one character.
  if (name.empty() || name.size() > kMaxContactFormNameBytes) return false;
  if (name.front() < 'a' || name.front() > 'z' || name.back() == '-') return false;
  // Starts at 1 because the first character is already checked and name[i - 1] must exist.
  // "contact-us" passes; "1a", "a-" and "a--b" do not.
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-') return false;
    if (c == '-' && name[i - 1] == '-') return false;
  }
  return true;
}

// ---- BlockContent -----------------------------------------------------------------------------

bool ValidBlockContentBlock(const json::Value& block) {
  EditorBlock read;
  // ReadBlock must run first, as it fills the record that ValidBlock judges.
  return ReadBlock(block, read) && ValidBlock(read.type, read.data);
}

I18NErrors BlockContent::Valid() const {
  // Empty bytes and a JSON null count as absent content and give no finding. Otherwise a syntax
  // error and a broken block rule give the same single finding.
  if (bytes_.empty()) return {};
  const Expected<json::Value> document = json::Parse(bytes_);
  if (!document) return {IncorrectErr()};
  if (document->is_null()) return {};
  if (!ValidDocument(*document)) return {IncorrectErr()};
  return {};
}

bool BlockContent::Empty() const {
  // Looks at the text without parsing it, so "{}" is not empty, and neither is a document without
  // blocks.
  const std::string_view trimmed = gosem::TrimSpace(bytes_);
  return trimmed.empty() || trimmed == "null";
}

Expected<std::string> BlockContent::MarshalJSON() const {
  // Empty content is written as null, which UnmarshalJSON reads back as empty.
  if (bytes_.empty()) return std::string("null");
  if (!json::Valid(bytes_)) return Fail(InvalidJson());
  return bytes_;
}

Status BlockContent::UnmarshalJSON(std::string_view data) {
  if (IsNullLiteral(data)) {
    bytes_.clear();
    return Ok();
  }
  // Checked before assigning, so a failure keeps the earlier content. JSON that breaks the block
  // rules is still stored, and Valid reports it.
  if (!json::Valid(data)) return Fail(InvalidJson());
  bytes_.assign(data);
  return Ok();
}

Status BlockContent::Scan(const sql::Value& value) {
  // SQL NULL clears the content, whereas the stored text "null" is kept as it is, unlike in
  // UnmarshalJSON; Empty is true for both.
  if (value.is_null()) {
    bytes_.clear();
    return Ok();
  }
  const std::optional<std::string_view> bytes = value.IfTextOrBytes();
  if (!bytes) return FailInvalid("invalid type for BlockContent");
  if (!json::Valid(*bytes)) return Fail(InvalidJson());
  bytes_.assign(*bytes);
  return Ok();
}

Expected<sql::Value> BlockContent::Value() const {
  // Empty content goes back as SQL NULL, the counterpart of Scan, while a kept "null" text is
  // written as bytes.
  if (bytes_.empty()) return sql::Value::Null();
  if (!json::Valid(bytes_)) return Fail(InvalidJson());
  return sql::Value::Bytes(bytes_);
}

}  // namespace vorn::types
