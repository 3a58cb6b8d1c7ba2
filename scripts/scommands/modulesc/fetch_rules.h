#pragma once
// The rules a module declaration meets before any Git process runs for it: which repository
// URLs may be fetched and which revision names may be passed to Git, and which settings of a
// module's own Git configuration are refused.

#include <string_view>

#include "platform/base/error.h"

namespace vorn::modulesc {

/// https:// and ssh:// URLs (exactly so written) with a host name, neither host nor user
/// beginning with "-"; otherwise only user@host:path. Fails with "repository URL %q is not
/// allowed" (empty, a leading "-", "::", a NUL, CR, LF, tab or space, or a bad https:// or
/// ssh:// URL) and "repository URL %q is not allowed: use https://, ssh:// or user@host:path".
[[nodiscard]] Status ValidateRepositoryUrl(std::string_view url);

/// A tag, branch or commit that Git cannot take for an option: no leading "-", no NUL, CR,
/// LF, tab or space; the empty text passes. Fails with "reference %q is not allowed".
[[nodiscard]] Status CheckRefName(std::string_view ref);

/// True when the configuration entry (its key compared without letter case) could run a
/// program or send Git elsewhere: every url.*, pager.*, filter.*, include.*, includeif.*,
/// difftool.*, mergetool.*, protocol.*, credential.* and uploadpack.* key, and the named keys
/// of the core, diff, http, merge, remote, sequence, submodule and extensions sections (a
/// core.fsmonitor value other than a boolean or empty among them; http.proxy,
/// http.curloptResolve, http.sslVerify, http.sslCAInfo and http.sslCAPath, each also in its
/// http.<url>.* form, which choose where Git connects or whom it trusts).
bool ForbiddenConfig(std::string_view key, std::string_view value);

}  // namespace vorn::modulesc
