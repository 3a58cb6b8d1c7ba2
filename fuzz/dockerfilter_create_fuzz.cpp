// The container creation policy of the Docker API filter: any bytes give a refusal or a
// definition that reads back as one JSON object holding the sandbox's labels and network mode.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"

namespace dockerfilter = vorn::dockerfilter;
namespace json = vorn::json;

// Each input ends in one of two ways: a refusal whose error type is checked, or a definition that
// is parsed again and inspected field by field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  // Longer text ends here and does not reach CheckCreate, so the checks below cover only texts of
  // at most kMaxDefinition bytes.
  if (text.size() > dockerfilter::kMaxDefinition) return 0;
  // Built on the first input that gets this far and shared by all later ones. The values must
  // agree with each other and with the checks: the modules directory lies below the checkout /c,
  // the writable module web has its volume vw, and r1 is the label value expected below.
  static const dockerfilter::Config config{.RunnerID = "r1",
                                           .WritableModules = {"web"},
                                           .ModuleVolumes = {{"web", "vw"}},
                                           .ProtectGit = true,
                                           .Checkout = "/c",
                                           .CheckoutVolume = "vc",
                                           .Modules = "/c/.vorn/modules",
                                           .ModulesVolume = "vm",
                                           .Network = "agents",
                                           .Proxy = "http://proxy:3128",
                                           .GoProxy = "http://proxy:3128/go",
                                           .GoPrivateHosts = {"corp.example"}};
  const vorn::Expected<std::string> definition = dockerfilter::CheckCreate(config, text);
  if (!definition) {
    // Having failed is not enough: the error must be a dockerfilter::Error, so a failure of
    // another type aborts the run.
    VORN_CHECK(definition.error().As<dockerfilter::Error>() != nullptr,
               "a failure that is not a refusal");
    return 0;
  }
  const auto value = json::Parse(*definition);
  VORN_CHECK(value.has_value() && value->is_object(), "the definition is not one JSON object");
  const json::Value* labels = value->Find("Labels");
  // The label must equal RunnerID in the config above; changing one without the other makes every
  // accepted input fail.
  VORN_CHECK(labels != nullptr && labels->Find("vorn.runner") != nullptr &&
                 labels->Find("vorn.runner")->IfString() == std::string_view("r1"),
             "the sandbox's label is missing");
  const json::Value* host = value->Find("HostConfig");
  // Only the presence of NetworkMode is tested, not its value. The null test on host also guards
  // the next check, which dereferences it.
  VORN_CHECK(host != nullptr && host->Find("NetworkMode") != nullptr, "no network mode");
  // The keys must be absent altogether, so even "Privileged": false in the result would abort.
  VORN_CHECK(host->Find("Binds") == nullptr && host->Find("Privileged") == nullptr,
             "a host setting passed");
  return 0;
}
