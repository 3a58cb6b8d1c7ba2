/*
 * Decodes a release manifest into a few private structs and flattens it into one list of
 * certificate domains and a contact address. The manifest's own domains come first, then those of
 * published exposures, and only the finished list is checked. A name given both at the top and by
 * an exposure is therefore a duplicate, and a failure returns no partial list.
 */
#include "scripts/sservices/orchestrator/certificate_domains.h"

#include <set>

#include "platform/json/fields.h"
#include "scripts/sservices/orchestrator/errors.h"

namespace vorn::orchestrator {
namespace {

// The few members of a release manifest the domains are taken from; everything else in it
// belongs to other readers and is ignored here.
struct ManifestTarget {
  std::string Email;
};

struct ManifestServer {
  std::string Upstream;
};

struct ManifestExposure {
  std::string Bind;
  std::vector<CertificateDomain> Domains;
};

// Served starts as false, so an application whose manifest does not say it is served adds no
// domains.
struct ManifestApplication {
  bool Served = false;
  std::vector<ManifestServer> Servers;
  std::vector<ManifestExposure> Exposes;
};

struct DomainManifest {
  std::vector<CertificateDomain> Domains;
  ManifestTarget Target;
  std::vector<ManifestApplication> Applications;
};

// The inner tables are defined first because the outer ones are built from them; being static as
// well, they last as long as the table returned.
const json::Record<DomainManifest>& DomainManifestJson() {
  static const json::Record<ManifestTarget> target =
      json::Fields<ManifestTarget>("orchestrator.manifestTarget")
          .Text("email", &ManifestTarget::Email);
  static const json::Record<ManifestServer> server =
      json::Fields<ManifestServer>("orchestrator.manifestServer")
          .Text("upstream", &ManifestServer::Upstream);
  static const json::Record<ManifestExposure> exposure =
      json::Fields<ManifestExposure>("orchestrator.manifestExposure")
          .Text("bind", &ManifestExposure::Bind)
          .List("domains", &ManifestExposure::Domains, CertificateDomainJson());
  static const json::Record<ManifestApplication> application =
      json::Fields<ManifestApplication>("orchestrator.manifestApplication")
          .Bool("served", &ManifestApplication::Served)
          .List("servers", &ManifestApplication::Servers, server)
          .List("exposes", &ManifestApplication::Exposes, exposure);
  static const json::Record<DomainManifest> table =
      json::Fields<DomainManifest>("orchestrator.domainManifest")
          .List("domains", &DomainManifest::Domains, CertificateDomainJson())
          .Object("target", &DomainManifest::Target, target)
          .List("applications", &DomainManifest::Applications, application);
  return table;
}

// One server with an upstream is enough; an application without servers has none.
bool HasUpstream(const ManifestApplication& application) {
  for (const ManifestServer& server : application.Servers) {
    if (!server.Upstream.empty()) return true;
  }
  return false;
}

bool ValidDomainName(std::string_view domain) {
  // The length 3 is given because the set ends in a NUL, at which a view made from the bare
  // literal would stop.
  return !domain.empty() && domain.find_first_of(std::string_view("/\\\0", 3)) == domain.npos;
}

}  // namespace

const json::Record<CertificateDomain>& CertificateDomainJson() {
  static const json::Record<CertificateDomain> table =
      json::Fields<CertificateDomain>("orchestrator.certificateDomain")
          .Text("domain", &CertificateDomain::Domain)
          .List("aliases", &CertificateDomain::Aliases)
          .List("mail_hosts", &CertificateDomain::MailHosts);
  return table;
}

Expected<ReleaseDomains> releaseCertificateDomains(std::string_view manifest) {
  Expected<DomainManifest> decoded = DomainManifestJson().ReadText(manifest);
  // The decoder's own error is replaced by one fixed error, so callers see the same failure for
  // any malformed manifest.
  if (!decoded) return Fail(ErrInvalidDomainManifest());

  ReleaseDomains out;
  out.Domains = std::move(decoded->Domains);
  for (const ManifestApplication& application : decoded->Applications) {
    if (!application.Served || !HasUpstream(application)) continue;
    for (const ManifestExposure& exposure : application.Exposes) {
      // Only a bind of exactly the loopback text stays private; any other bind, an empty
      // one included, publishes the exposure.
      if (exposure.Bind == "127.0.0.1") continue;
      for (const CertificateDomain& domain : exposure.Domains) {
        // MailHosts is not named, so it stays empty for domains that come from an exposure.
        out.Domains.push_back(CertificateDomain{.Domain = domain.Domain, .Aliases = domain.Aliases});
      }
    }
  }

  // The set holds views of the strings in out.Domains, so that list must not change while the
  // check runs.
  std::set<std::string_view> seen;
  for (const CertificateDomain& entry : out.Domains) {
    // The name is checked before the duplicate test, so two empty domains fail as an invalid name,
    // not as a duplicate.
    if (!ValidDomainName(entry.Domain)) return Fail(ErrInvalidRetainedDomain());
    if (!seen.insert(entry.Domain).second) return Fail(ErrDuplicateCertificateDomain());
  }
  out.Email = std::move(decoded->Target.Email);
  return out;
}

}  // namespace vorn::orchestrator
