/*
 * Runs releaseCertificateDomains over a table of JSON manifests and checks either the domains and
 * e-mail it returns or the error it fails with. A row carrying an error pointer is judged by that
 * error alone; the other rows compare the whole result. Served builds the application text that
 * several exposure rows share, so those rows differ just in their exposures. The table goes from
 * accepted manifests to undecodable ones, then to invalid names and repetitions, and its last two
 * rows fix which of those two errors wins when a manifest has both.
 */
#include "scripts/sservices/orchestrator/certificate_domains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripts/sservices/orchestrator/errors.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator {
namespace {

using ::vorn::testing::ErrorIs;

// A served application with one upstream whose exposures are `exposes` (JSON array text).
std::string Served(std::string_view exposes) {
  // The argument is spliced in unescaped, so it must be a complete JSON array. The result is one
  // application object; the rows put the enclosing "applications" array and its closing brackets
  // around it themselves.
  return std::string(R"({"served":true,"servers":[{"upstream":"app:8080"}],"exposes":)") +
         std::string(exposes) + "}";
}

TEST(ReleaseCertificateDomains, Cases) {
  struct Case {
    std::string name;
    std::string manifest;
    std::vector<CertificateDomain> want;
    std::string email;
    // Null means the call must succeed, and then `want` and `email` are compared. When it is set
    // those two are ignored, which is why error rows leave them empty. The table keeps the address
    // of what the Err accessors return, so those must return references to objects that outlive
    // the loop.
    const Error* error = nullptr;
  };
  const std::vector<Case> cases = {
      {"empty object gives nothing", "{}", {}, ""},
      {"null gives nothing", "null", {}, ""},
      {"top-level domains kept whole, in order, with the e-mail",
       R"({"target":{"email":"ops@example.org","name":"t"},"domains":[
            {"domain":"b.example","aliases":["www.b.example"],"mail_hosts":["mx.b.example"]},
            {"domain":"a.example"}],"other":1})",
       {{"b.example", {"www.b.example"}, {"mx.b.example"}}, {"a.example", {}, {}}},
       "ops@example.org"},
      {"exposure domains follow, mail hosts dropped",
       R"({"domains":[{"domain":"top.example"}],"applications":[)" +
           Served(R"([{"bind":"0.0.0.0","domains":[
               {"domain":"x.example","aliases":["y.example"],"mail_hosts":["mx.x.example"]}]},
             {"bind":"","domains":[{"domain":"z.example"}]},
             {"bind":"::1","domains":[{"domain":"v6.example"}]},
             {"bind":"127.0.0.2","domains":[{"domain":"lo2.example"}]}])") +
           "]}",
       {{"top.example", {}, {}},
        {"x.example", {"y.example"}, {}},
        {"z.example", {}, {}},
        {"v6.example", {}, {}},
        {"lo2.example", {}, {}}},
       ""},
      {"exposure bound to 127.0.0.1 contributes nothing",
       R"({"applications":[)" + Served(R"([{"bind":"127.0.0.1","domains":[{"domain":"l.example"}]}])") +
           "]}",
       {}, ""},
      {"application not served contributes nothing",
       R"({"applications":[{"served":false,"servers":[{"upstream":"app:1"}],
            "exposes":[{"bind":"0.0.0.0","domains":[{"domain":"n.example"}]}]}]})",
       {}, ""},
      {"application whose upstreams are all empty contributes nothing",
       R"({"applications":[{"served":true,"servers":[{"upstream":""},{}],
            "exposes":[{"bind":"0.0.0.0","domains":[{"domain":"n.example"}]}]}]})",
       {}, ""},
      {"application without servers contributes nothing",
       R"({"applications":[{"served":true,"exposes":[{"domains":[{"domain":"n.example"}]}]}]})",
       {}, ""},
      {"applications in order, one server with an upstream is enough",
       R"({"applications":[)" + Served(R"([{"domains":[{"domain":"one.example"}]}])") +
           R"(,{"served":true,"servers":[{"upstream":""},{"upstream":"u"}],
              "exposes":[{"domains":[{"domain":"two.example"}]}]}]})",
       {{"one.example", {}, {}}, {"two.example", {}, {}}}, ""},
      {"same name as domain and as alias accepted",
       R"({"domains":[{"domain":"a.example","aliases":["b.example"]},{"domain":"b.example"}]})",
       {{"a.example", {"b.example"}, {}}, {"b.example", {}, {}}}, ""},
      {"case differs: not a duplicate",
       R"({"domains":[{"domain":"a.example"},{"domain":"A.example"}]})",
       {{"a.example", {}, {}}, {"A.example", {}, {}}}, ""},
      {"aliases and mail hosts are not checked",
       R"({"domains":[{"domain":"a.example","aliases":["x/y",""],"mail_hosts":["a\\b"]}]})",
       {{"a.example", {"x/y", ""}, {"a\\b"}}}, ""},
      {"not JSON", "domains: a.example", {}, "", &ErrInvalidDomainManifest()},
      {"trailing data", R"({} {})", {}, "", &ErrInvalidDomainManifest()},
      {"domains of the wrong kind", R"({"domains":{"domain":"a"}})", {}, "",
       &ErrInvalidDomainManifest()},
      {"an array at the top", "[]", {}, "", &ErrInvalidDomainManifest()},
      {"served of the wrong kind", R"({"applications":[{"served":"yes"}]})", {}, "",
       &ErrInvalidDomainManifest()},
      {"empty domain", R"({"domains":[{"aliases":["a.example"]}]})", {}, "",
       &ErrInvalidRetainedDomain()},
      {"domain with a slash", R"({"domains":[{"domain":"a.example/x"}]})", {}, "",
       &ErrInvalidRetainedDomain()},
      {"domain with a backslash", R"({"domains":[{"domain":"a\\b"}]})", {}, "",
       &ErrInvalidRetainedDomain()},
      {"domain with NUL", R"({"domains":[{"domain":"a\u0000b"}]})", {}, "",
       &ErrInvalidRetainedDomain()},
      {"invalid exposure domain",
       R"({"applications":[)" + Served(R"([{"domains":[{"domain":"x/y"}]}])") + "]}", {}, "",
       &ErrInvalidRetainedDomain()},
      {"repeated top-level domain",
       R"({"domains":[{"domain":"a.example"},{"domain":"a.example"}]})", {}, "",
       &ErrDuplicateCertificateDomain()},
      {"same domain top-level and in an exposure",
       R"({"domains":[{"domain":"a.example"}],"applications":[)" +
           Served(R"([{"domains":[{"domain":"a.example"}]}])") + "]}",
       {}, "", &ErrDuplicateCertificateDomain()},
      {"invalid entry before a repetition decides",
       R"({"domains":[{"domain":"a.example"},{"domain":"x/y"},{"domain":"a.example"}]})", {}, "",
       &ErrInvalidRetainedDomain()},
      {"repetition before an invalid entry decides",
       R"({"domains":[{"domain":"a.example"},{"domain":"a.example"},{"domain":"x/y"}]})", {}, "",
       &ErrDuplicateCertificateDomain()},
  };
  for (const Case& c : cases) {
    // All rows share the assertions below, so the row's name has to be added to a failure message
    // to tell which one broke.
    SCOPED_TRACE(c.name);
    const Expected<ReleaseDomains> got = releaseCertificateDomains(c.manifest);
    if (c.error != nullptr) {
      // ASSERT is needed because the next lines read got.error(). It leaves the test function, so
      // the rows after a failing one are not run.
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got, ErrorIs(c.error->message()));
      // The text and the identity of the error are checked separately; equal wording alone would
      // not satisfy this line.
      EXPECT_TRUE(got.error().Is(*c.error));
      continue;
    }
    // Stops before `got` is dereferenced below. The streamed error message is evaluated just when
    // the assertion fails.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Domains, c.want);
    EXPECT_EQ(got->Email, c.email);
  }
}

}  // namespace
}  // namespace vorn::orchestrator
