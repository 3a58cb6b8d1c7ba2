/*
 * Decides by text alone whether a repository URL, a revision name or a Git configuration entry is
 * acceptable, without touching the disk or running Git. The first two return a Status with the
 * message for the user, while ForbiddenConfig only answers yes or no and leaves the message to its
 * caller. Registry::Pull applies the URL and name checks before its first Git command.
 */
#include "scripts/scommands/modulesc/fetch_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "platform/base/no_destructor.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "scripts/scommands/modulesc/errors.h"

namespace vorn::modulesc {
namespace {

// NUL, carriage return, line feed, tab and space.
bool HasBreakOrBlank(std::string_view s) {
  // The length 5 is needed because the literal starts with a NUL: without it the view would be
  // empty and nothing would be found.
  return s.find_first_of(std::string_view("\0\r\n\t ", 5)) != std::string_view::npos;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, s) != names.end();
}

// An https:// or ssh:// URL with a host name, neither it nor the user beginning with "-".
bool AcceptableNetworkUrl(std::string_view raw) {
  const Expected<gosem::Url> url = gosem::ParseUrl(raw);
  if (!url) return false;
  const std::string host = url->Hostname();
  if (host.empty() || host.starts_with('-')) return false;
  return !url->user || !url->user->username.starts_with('-');
}

}  // namespace

Status ValidateRepositoryUrl(std::string_view url) {
  if (url.empty() || url.starts_with('-') || url.find("::") != std::string_view::npos ||
      HasBreakOrBlank(url)) {
    return Fail(RepositoryUrlNotAllowed(url));
  }
  if (url.starts_with("https://") || url.starts_with("ssh://")) {
    if (!AcceptableNetworkUrl(url)) return Fail(RepositoryUrlNotAllowed(url));
    return Ok();
  }
  static const NoDestructor<RE2> kScpLike(
      R"(^[A-Za-z0-9_][A-Za-z0-9._-]*@[A-Za-z0-9][A-Za-z0-9.-]*:[^\s]+$)");
  if (!RE2::FullMatch(url, *kScpLike)) return Fail(RepositoryUrlForm(url));
  return Ok();
}

Status CheckRefName(std::string_view ref) {
  if (ref.starts_with('-') || HasBreakOrBlank(ref)) return Fail(ReferenceNotAllowed(ref));
  return Ok();
}

bool ForbiddenConfig(std::string_view raw_key, std::string_view value) {
  // Git takes section and variable names in any letter case.
  const std::string lowered = gosem::ToLowerString(raw_key);
  const std::string_view key = lowered;
  const std::size_t first_dot = key.find('.');
  const std::size_t last_dot = key.rfind('.');
  const std::string_view section = key.substr(0, first_dot);
  const std::string_view name = last_dot == std::string_view::npos ? key : key.substr(last_dot + 1);
  const bool has_subsection = first_dot != std::string_view::npos && last_dot > first_dot + 1;
  if (OneOf(section, {"url", "pager", "filter", "include", "difftool", "protocol", "includeif",
                      "mergetool", "credential", "uploadpack"})) {
    return true;
  }
  if (section == "core") {
    if (OneOf(name, {"pager", "editor", "askpass", "gitproxy", "worktree", "hookspath",
                     "sshcommand", "attributesfile", "alternaterefscommand"})) {
      return true;
    }
    if (name != "fsmonitor") return false;
    const std::string lower = gosem::ToLowerString(value);
    // Any other value of core.fsmonitor is a command that Git would run. The value is lowered
    // first, so FALSE passes as a boolean.
    return !OneOf(lower, {"", "0", "1", "no", "on", "off", "yes", "true", "false"});
  }
  if (section == "diff") {
    // Git reads external only directly under diff, so diff.external is refused and diff.x.external
    // is not.
    return OneOf(name, {"textconv", "command"}) || (!has_subsection && name == "external");
  }
  // Each of these also has a per-URL form, http.<url>.<name>, with the same last name.
  if (section == "http") {
    return OneOf(name, {"proxy", "curloptresolve", "sslverify", "sslcainfo", "sslcapath"});
  }
  if (section == "merge") return name == "driver";
  if (section == "remote") return OneOf(name, {"receivepack", "uploadpack", "proxy", "vcs"});
  if (section == "sequence") return name == "editor";
  if (section == "submodule") return name == "update";
  if (section == "extensions") return name == "worktreeconfig";
  return false;
}

}  // namespace vorn::modulesc
