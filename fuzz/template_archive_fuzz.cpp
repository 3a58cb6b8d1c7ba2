// Template archives and manifests as they come from a registry or a cache: any bytes walked
// under small limits end in acceptance or in an error with a message, every accepted member
// safe by the path rules and within the limits; any bytes read as a manifest likewise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/byte_stream.h"
#include "platform/base/error.h"
#include "scripts/templateformat/templateformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vorn::fuzz::AsText(data, size);
  namespace tf = vorn::templateformat;
  const tf::Limits limits{.ArchiveBytes = 1 << 20, .ExpandedBytes = 1 << 16, .Files = 16};
  std::int64_t members = 0;
  std::int64_t total = 0;
  vorn::StringReader archive(input);
  const vorn::Status walked = tf::WalkArchive(
      archive, limits,
      [&](const vorn::archive::TarHeader& header, vorn::ByteReader&) -> vorn::Status {
        ++members;
        total += header.size;
        VORN_CHECK(tf::SafePath(header.name), "an unsafe member was accepted");
        VORN_CHECK(members <= limits.Files && total <= limits.ExpandedBytes,
                   "a member over the limits was accepted");
        return vorn::Ok();
      });
  if (!walked) VORN_CHECK(!walked.error().message().empty(), "a failure without a message");

  vorn::StringReader text(input);
  tf::Manifest manifest;
  const vorn::Status decoded = tf::DecodeManifest(text, manifest);
  if (decoded) {
    VORN_CHECK(manifest.Validate().has_value(), "an invalid manifest was accepted");
    // What is written reads back as the same manifest.
    const std::string written = tf::EncodeManifest(manifest);
    vorn::StringReader again(written);
    tf::Manifest back;
    VORN_CHECK(tf::DecodeManifest(again, back).has_value() && back == manifest,
               "a manifest did not survive writing");
  } else {
    VORN_CHECK(!decoded.error().message().empty(), "a failure without a message");
  }
  return 0;
}
