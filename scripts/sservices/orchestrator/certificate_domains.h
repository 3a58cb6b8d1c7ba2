#pragma once
// The certificate domains a release's signed manifest asks the server to hold: its own
// domains and those of the exposures its served applications publish, checked as one list,
// with the target's contact e-mail address beside them.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/record.h"

namespace vorn::orchestrator {

/// One certificate's names. A requested domain's names are Domain, then Aliases, then
/// MailHosts.
struct CertificateDomain {
  std::string Domain;                  // "domain": the certificate's primary name
  std::vector<std::string> Aliases;    // "aliases": further names of the same certificate
  std::vector<std::string> MailHosts;  // "mail_hosts": mail host names of the domain

  friend bool operator==(const CertificateDomain&, const CertificateDomain&) = default;
};

/// "domain", "aliases" and "mail_hosts", each always written; read as json.Unmarshal reads
/// them (unknown keys ignored).
const json::Record<CertificateDomain>& CertificateDomainJson();

/// What releaseCertificateDomains finds in a manifest.
struct ReleaseDomains {
  std::vector<CertificateDomain> Domains;
  std::string Email;  // "target"."email"
};

/// The manifest's "domains" in order, each whole, followed, for every application that is
/// served and has a server with a non-empty "upstream", by the domains of each of its
/// exposures not bound to exactly "127.0.0.1" (their "domain" and "aliases" only; mail hosts
/// are dropped), in document order; and "target"."email". Keys not named here are ignored and
/// missing ones read as empty. Fails with ErrInvalidDomainManifest when the bytes do not
/// decode, and, for the first entry in list order that breaks a rule, ErrInvalidRetainedDomain
/// (an empty domain, or one holding "/", a backslash or NUL) or ErrDuplicateCertificateDomain
/// (the domain of an earlier entry, compared exactly). Aliases and mail hosts are not checked.
[[nodiscard]] Expected<ReleaseDomains> releaseCertificateDomains(std::string_view manifest);

}  // namespace vorn::orchestrator
