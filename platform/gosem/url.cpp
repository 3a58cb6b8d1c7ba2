/*
 * Splits a URL into its parts, decodes them and writes them out again. Both parse functions go
 * through ParseWithoutFragment, which cuts scheme, query and authority off a shrinking view in
 * that order and leaves the remainder as the path; ParseUrl takes the fragment off beforehand. One
 * table of rules, ShouldEscape, is shared by the decoder, the encoder and the check of raw forms,
 * so a change there affects both reading and writing. Raw path and fragment texts are stored only
 * when they differ from the default escaping, and Url::String uses them only while they still
 * decode to the plain value.
 */
#include "platform/gosem/url.h"

#include "platform/gosem/strconv.h"

namespace vorn::gosem {
namespace {

// The parts of a URL whose escaping rules differ.
enum class Part { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

constexpr std::string_view kUpperHex = "0123456789ABCDEF";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Precondition: IsHex(c). Whatever is neither a digit nor a lower-case letter is computed as if it
// were 'A' to 'F'.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `c` must be percent-escaped when written in `part` (RFC 3986 with Go's choices: the
// host keeps sub-delims, ":", brackets, quotes and angle brackets; a path escapes only "?" of
// the reserved set; a fragment escapes nothing reserved and keeps "!()*").
bool ShouldEscape(char c, Part part) {
  if (IsAlnum(c)) return false;
  // A character not listed here goes on to the general rules below, where "-_.~" stay and "/", "?"
  // and "@" are escaped for a host as well.
  if (part == Part::kHost || part == Part::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~': return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      switch (part) {
        case Part::kPath: return c == '?';
        case Part::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Part::kQueryComponent: return true;
        case Part::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::kFragment: return false;
        case Part::kHost:
        case Part::kZone: return true;
      }
      return true;
    default: break;
  }
  if (part == Part::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  // What no rule above kept is escaped, among it a space, "%" and the bytes past ASCII.
  return true;
}

Error EscapeError(std::string_view escape) {
  return InvalidArgument("invalid URL escape " + Quote(escape));
}

// Decodes the %XX escapes of `s`, checking them and the bytes a host may hold.
Expected<std::string> Unescape(std::string_view s, Part part) {
  // Works in two passes: the first checks the whole text, the second decodes it. The second can
  // therefore read two digits after each "%" without testing the bounds again. A "+" is left as it
  // is for every part.
  bool any = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      any = true;
      // At the end of the text substr clips the quoted piece, so "%4" is reported as "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return std::unexpected(EscapeError(s.substr(i, 3)));
      }
      const std::string_view escape = s.substr(i, 3);
      // A host escapes only bytes past ASCII, and "%25" (a percent sign) for a zone.
      if (part == Part::kHost && HexValue(s[i + 1]) < 8 && escape != "%25") {
        // A first digit below 8 means a byte below 0x80: "%41" is refused in a host, while "%C3"
        // is accepted.
        return std::unexpected(EscapeError(escape));
      }
      if (part == Part::kZone) {
        // In a zone an escape may stand for a percent sign, a space or a byte that a host could
        // hold unescaped. "%41" (A) passes; "%2F" (/) and "%C3" do not.
        const char v = static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
        if (escape != "%25" && v != ' ' && ShouldEscape(v, Part::kHost)) {
          return std::unexpected(EscapeError(escape));
        }
      }
      i += 3;
      continue;
    }
    // Unescaped bytes past ASCII are let through in a host; only ASCII characters are held to the
    // host rules.
    if ((part == Part::kHost || part == Part::kZone) && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(c, part)) {
      return std::unexpected(
          InvalidArgument("invalid character " + Quote(s.substr(i, 1)) + " in host name"));
    }
    ++i;
  }
  if (!any) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Escape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (!ShouldEscape(c, part)) {
      out.push_back(c);
      continue;
    }
    // A literal "+" is itself escaped to "%2B" in a query component, so the two stay
    // distinguishable.
    if (c == ' ' && part == Part::kQueryComponent) {
      out.push_back('+');
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kUpperHex[b >> 4]);
    out.push_back(kUpperHex[b & 0xF]);
  }
  return out;
}

// "" or ":" followed by digits only.
bool IsValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool HasControlByte(std::string_view s) {
  for (const char c : s) {
    // Compared as unsigned, since with a signed char the bytes of non-ASCII text would be negative
    // and count as control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// RFC 3986's userinfo bytes (the escapes are checked when decoding); no byte past ASCII.
bool IsValidUserinfo(std::string_view s) {
  for (const char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default: return false;
    }
  }
  return true;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both views point into the text given to SplitScheme, which must outlive them.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// A leading "scheme:" when the text starts with one; a ":" first is an error.
Expected<SchemeSplit> SplitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (IsAsciiLetter(c)) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme cannot begin with one of these, so "1a:b" has no scheme and is returned whole.
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return FailInvalid("missing protocol scheme");
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    // Another character before any colon rules a scheme out: in "a/b:c" the slash ends the search,
    // and the colon belongs to the path.
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

Expected<std::string> InvalidPort(std::string_view colon_port) {
  return FailInvalid("invalid port " + Quote(colon_port) + " after host");
}

// host[:port] of an authority, unescaped; an IP literal may carry a zone after "%25".
Expected<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return FailInvalid("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!IsValidOptionalPort(colon_port)) return InvalidPort(colon_port);
    // The three pieces follow different escape rules. "[fe80::1%25en0]:80" splits into "[fe80::1",
    // "%25en0" and "]:80", and is stored as "[fe80::1%en0]:80".
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      VORN_ASSIGN_OR_RETURN(std::string before, Unescape(host.substr(0, zone), Part::kHost), "");
      VORN_ASSIGN_OR_RETURN(const std::string zone_id,
                            Unescape(host.substr(zone, close - zone), Part::kZone), "");
      VORN_ASSIGN_OR_RETURN(const std::string after, Unescape(host.substr(close), Part::kHost),
                            "");
      return before + zone_id + after;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Only the text after the last colon is checked as a port; earlier colons stay part of the
    // host.
    const std::string_view colon_port = host.substr(colon);
    if (!IsValidOptionalPort(colon_port)) return InvalidPort(colon_port);
  }
  return Unescape(host, Part::kHost);
}

Status ParseAuthority(std::string_view authority, Url& url) {
  // The last "@" separates the host, so "a@b@h" gives the user "a@b" and the host "h". The host is
  // parsed first, and its error is the one reported when both sides are bad.
  const std::size_t at = authority.rfind('@');
  const std::string_view host_part =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  VORN_ASSIGN_OR_RETURN(url.host, ParseHost(host_part), "");
  if (at == std::string_view::npos) return Ok();
  const std::string_view userinfo = authority.substr(0, at);
  if (!IsValidUserinfo(userinfo)) return FailInvalid("net/url: invalid userinfo");
  UrlUser user;
  // The first colon ends the name, so a password may contain more of them: "u:p:q" gives "u" and
  // "p:q". Without a colon, substr takes the whole text as the name.
  const std::size_t colon = userinfo.find(':');
  VORN_ASSIGN_OR_RETURN(user.username, Unescape(userinfo.substr(0, colon), Part::kUserPassword),
                        "");
  if (colon != std::string_view::npos) {
    VORN_ASSIGN_OR_RETURN(user.password,
                          Unescape(userinfo.substr(colon + 1), Part::kUserPassword), "");
    user.password_set = true;
  }
  url.user = std::move(user);
  return Ok();
}

// The path as given and unescaped; the raw form is kept only when escaping the decoded path
// would not give it back.
Status SetPath(std::string_view escaped, Url& url) {
  VORN_ASSIGN_OR_RETURN(url.path, Unescape(escaped, Part::kPath), "");
  // "/a%2Fb" decodes to "/a/b", which would be written back as "/a/b", so the raw form is stored.
  // "/a%20b" is reproduced exactly and leaves raw_path empty.
  if (Escape(url.path, Part::kPath) != escaped) url.raw_path = std::string(escaped);
  return Ok();
}

Status SetFragment(std::string_view escaped, Url& url) {
  VORN_ASSIGN_OR_RETURN(url.fragment, Unescape(escaped, Part::kFragment), "");
  if (Escape(url.fragment, Part::kFragment) != escaped) url.raw_fragment = std::string(escaped);
  return Ok();
}

std::size_t Count(std::string_view s, char c) {
  std::size_t n = 0;
  for (const char x : s) n += x == c ? 1 : 0;
  return n;
}

// The URL without its fragment; the reason of a failure without the `parse "…"` prefix.
Expected<Url> ParseWithoutFragment(std::string_view raw, bool via_request) {
  if (HasControlByte(raw)) return FailInvalid("net/url: invalid control character in URL");
  if (raw.empty() && via_request) return FailInvalid("empty url");
  Url url;
  // Must come before the general steps, which would refuse "*" in a request because it does not
  // start with a slash.
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  VORN_ASSIGN_OR_RETURN(const SchemeSplit split, SplitScheme(raw), "");
  url.scheme = AsciiLower(split.scheme);
  std::string_view rest = split.rest;

  if (!rest.empty() && rest.back() == '?' && Count(rest, '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  const bool rooted = !rest.empty() && rest[0] == '/';
  if (!rooted) {
    if (!url.scheme.empty()) {
      // The query has already been cut off, so it is not part of the opaque text.
      url.opaque = std::string(rest);
      return url;
    }
    if (via_request) return FailInvalid("invalid URI for request");
    // A relative reference whose first segment has a colon would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return FailInvalid("first path segment in URL cannot contain colon");
    }
  }

  const bool authority_follows = rest.starts_with("//");
  if (authority_follows && (!url.scheme.empty() || (!via_request && !rest.starts_with("///")))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    VORN_TRY(ParseAuthority(authority, url), "");
  } else if (!url.scheme.empty() && rooted) {
    url.omit_host = true;
  }
  VORN_TRY(SetPath(rest, url), "");
  return url;
}

// Returns the bare unexpected, which converts to whatever Expected type the caller returns.
std::unexpected<Error> ParseError(std::string_view raw, const Error& reason) {
  return FailInvalid("parse " + Quote(raw) + ": " + reason.message());
}

struct HostPort {
  std::string_view host;
  std::string_view port;
};

HostPort SplitHostPort(std::string_view host_port) {
  HostPort out{host_port, {}};
  const std::size_t colon = host_port.rfind(':');
  // The colons inside a bare "[::1]" do not count as a port separator, since "1]" is not all
  // digits. "h:" has an empty port and the host "h".
  if (colon != std::string_view::npos && IsValidOptionalPort(host_port.substr(colon))) {
    out.host = host_port.substr(0, colon);
    out.port = host_port.substr(colon + 1);
  }
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  return out;
}

// Whether `s` is a valid escaped form for `part`, as Go's validEncoded judges it.
bool ValidEncoded(std::string_view s, Part part) {
  for (const char c : s) {
    // "%" is accepted here without looking at its digits; Escaped finds malformed escapes when it
    // decodes the text.
    if (std::string_view("!$&'()*+,;=:@[]%").find(c) != std::string_view::npos) continue;
    if (ShouldEscape(c, part)) return false;
  }
  return true;
}

// The escaped form of `plain`: `raw` when it is a valid escaping that decodes to `plain`.
std::string Escaped(std::string_view plain, std::string_view raw, Part part) {
  // The raw text is only a hint. If the plain value was changed after parsing, the raw text no
  // longer decodes to it, and the default escaping is used instead.
  if (!raw.empty() && ValidEncoded(raw, part)) {
    const Expected<std::string> decoded = Unescape(raw, part);
    if (decoded && *decoded == plain) return std::string(raw);
  }
  return Escape(plain, part);
}

}  // namespace

std::string Url::Redacted() const {
  if (!user || !user->password_set) return String();
  Url redacted = *this;
  // Set on a copy, so the URL itself keeps its password. The mask consists of letters, which
  // escaping leaves unchanged. The user name and the query are still shown.
  redacted.user->password = "xxxxx";
  return redacted.String();
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  // An opaque text takes the place of user, host and path, none of which is written then.
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      // omit_host counts only while there is neither a host nor a user; once one of them is set,
      // the authority is written.
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) out += "//";
        if (user) {
          out += Escape(user->username, Part::kUserPassword);
          if (user->password_set) out += ":" + Escape(user->password, Part::kUserPassword);
          out += '@';
        }
        // A zone's percent sign is escaped again here: "[fe80::1%en0]" is written as
        // "[fe80::1%25en0]".
        if (!host.empty()) out += Escape(host, Part::kHost);
      }
    }
    // "*" is handled separately because the path rules would turn it into "%2A".
    const std::string escaped_path = path == "*" && raw_path.empty()
                                         ? std::string("*")
                                         : Escaped(path, raw_path, Part::kPath);
    // Without this slash a relative path would run into the host: host "h" and path "a" must give
    // "//h/a".
    if (!escaped_path.empty() && escaped_path.front() != '/' && !host.empty()) out += '/';
    // Empty only when no scheme and no authority was written, so the path opens the text: the path
    // "a:b" comes out as "./a:b".
    if (out.empty()) {
      // A first segment holding a colon would read as a scheme.
      const std::string_view segment =
          std::string_view(escaped_path).substr(0, escaped_path.find('/'));
      if (segment.find(':') != std::string_view::npos) out += "./";
    }
    out += escaped_path;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  // An empty fragment is not written, so a URL that was read with a bare "#" at its end loses it.
  if (!fragment.empty()) out += "#" + Escaped(fragment, raw_fragment, Part::kFragment);
  return out;
}

std::string QueryEscape(std::string_view s) { return Escape(s, Part::kQueryComponent); }

std::string PathEscape(std::string_view s) { return Escape(s, Part::kPathSegment); }

std::string Url::Hostname() const { return std::string(SplitHostPort(host).host); }

std::string Url::Port() const { return std::string(SplitHostPort(host).port); }

Expected<Url> ParseUrl(std::string_view raw) {
  // Without a "#" this is npos, and substr then takes the whole text.
  const std::size_t hash = raw.find('#');
  const std::string_view without_fragment = raw.substr(0, hash);
  Expected<Url> url = ParseWithoutFragment(without_fragment, false);
  if (!url) return ParseError(without_fragment, url.error());
  if (hash == std::string_view::npos) return url;
  if (const Status set = SetFragment(raw.substr(hash + 1), *url); !set) {
    return ParseError(raw, set.error());
  }
  return url;
}

Expected<Url> ParseRequestUri(std::string_view raw) {
  Expected<Url> url = ParseWithoutFragment(raw, true);
  if (!url) return ParseError(raw, url.error());
  return url;
}

Expected<std::string> PathUnescape(std::string_view escaped) {
  // The path rules restrict no unescaped character, so malformed escapes are the only cause of
  // failure; "%2F" is decoded to "/" like any other escape.
  return Unescape(escaped, Part::kPath);
}

}  // namespace vorn::gosem
