// One file of a views directory read three ways: as runtime.vorn, as a view file (without a
// file reader, against the runtime catalogue when the same text reads as one) and as a
// publication block. Each read fails only with a message, and a view that compiles compiles
// again to the same id, kind and publication.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/project.h"
#include "scripts/viewdocument/publication.h"

namespace vd = vorn::viewdocument;

namespace {

template <class T>
void ExpectMessage(const vorn::Expected<T>& read) {
  if (!read) VORN_CHECK(!read.error().message().empty(), "a failure without a message");
}

// The parts of a compiled view that a second compile must give again.
std::string Summary(const vd::View& view) {
  std::string summary = view.ID + "\n" + view.Kind + "\n" + view.ArtifactID;
  if (view.Publication) {
    const auto json = vd::ToJson(*view.Publication);
    summary += "\n" + vorn::json::WriteCompact(json);
  }
  return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const vorn::Expected<vd::RuntimeCatalogue> runtime = vd::ParseRuntimeCatalogue(text);
  ExpectMessage(runtime);
  ExpectMessage(vd::ParsePublication(text));
  const vd::RuntimeCatalogue* catalogue = runtime ? &*runtime : nullptr;
  const vorn::Expected<vd::View> first = vd::ParseView(text, {}, nullptr, catalogue, {});
  ExpectMessage(first);
  if (!first) return 0;
  const vorn::Expected<vd::View> second = vd::ParseView(text, {}, nullptr, catalogue, {});
  VORN_CHECK(second.has_value(), "a view that compiled once fails the second time");
  VORN_CHECK(Summary(*first) == Summary(*second), "two compiles of one view differ");
  return 0;
}
