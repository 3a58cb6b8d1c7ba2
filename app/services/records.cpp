/*
 * Writes the service records as JSON text and holds the destructors of the service interfaces.
 * Each MarshalJSON starts a string with "{", appends its members in a fixed order through the
 * helpers and closes the object on return. Nested values are appended as finished JSON.
 */
#include "app/services/services.h"

#include "platform/json/writer.h"

namespace vorn::services {
namespace {

// The comma depends on length: with only "{" in `out` the first key gets none, and later keys do.
// So `out` must hold just the opening brace at first, and a value must follow each call.
void Key(std::string& out, std::string_view key) {
  if (out.size() > 1) out.push_back(',');
  json::AppendQuoted(out, key);
  out.push_back(':');
}

void TimeMember(std::string& out, std::string_view key, const Time& t) {
  Key(out, key);
  json::AppendQuoted(out, gosem::FormatRfc3339(t));
}

void TextMember(std::string& out, std::string_view key, std::string_view text) {
  Key(out, key);
  json::AppendQuoted(out, text);
}

}  // namespace

Service::~Service() = default;
Closer::~Closer() = default;
IAMUsers::~IAMUsers() = default;
IAMSessions::~IAMSessions() = default;
IAMWeb::~IAMWeb() = default;
FileSet::~FileSet() = default;
FileSets::~FileSets() = default;
ImageSets::~ImageSets() = default;
Services::~Services() = default;

std::string MarshalJSON(const FileInfo& v) {
  std::string out = "{";
  TextMember(out, "id", v.ID);
  TextMember(out, "url", v.URL);
  return out + "}";
}

std::string MarshalJSON(const IAMUser& v) {
  std::string out = "{";
  TextMember(out, "id", v.ID.String());
  TimeMember(out, "createdAt", v.CreatedAt);
  TimeMember(out, "modifiedAt", v.ModifiedAt);
  Key(out, "email");
  // Appended as it stands, without quoting, so it has to be a complete JSON value.
  out += v.Email.MarshalJSON();
  Key(out, "role");
  out += v.Role.MarshalJSON();
  Key(out, "name");
  out += v.Name.MarshalJSON();
  return out + "}";
}

std::string MarshalJSON(const Session& v) {
  std::string out = "{";
  TextMember(out, "id", v.ID.String());
  // Skipping a member leaves no stray comma, as Key looks only at what is already written.
  if (!v.Token.empty()) TextMember(out, "token", v.Token);
  Key(out, "user");
  out += MarshalJSON(v.User);
  TimeMember(out, "createdAt", v.CreatedAt);
  TimeMember(out, "modifiedAt", v.ModifiedAt);
  TimeMember(out, "expiresAt", v.ExpiresAt);
  TimeMember(out, "lastSeenAt", v.LastSeenAt);
  return out + "}";
}

std::string MarshalJSON(const IAMSessionMeta& v) {
  std::string out = "{";
  TextMember(out, "userAgent", v.UserAgent);
  TextMember(out, "remoteAddr", v.RemoteAddr);
  return out + "}";
}

}  // namespace vorn::services
