// The project's generation state read from outside: ignore files and modification-time
// records. Parsing ignore rules and matching them never crashes or takes long whatever the
// patterns (many "**" elements included); a record that decodes is written back as text that
// decodes to the same record; sniffing any bytes gives a type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/strings.h"
#include "platform/mime/mime.h"
#include "scripts/gencommon/ignore_rules.h"
#include "scripts/gencommon/mod_times.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gencommon = vorn::gencommon;
  const std::string_view text = vorn::fuzz::AsText(data, size);
  // The ignore file, then the paths to decide, separated by NUL bytes.
  const std::vector<std::string> parts = vorn::fuzz::SplitOnNul(text);
  const std::vector<gencommon::IgnoreRule> rules =
      gencommon::ParseIgnoreRules(".gitignore", parts.size() > 2 ? parts[2] : "", false, parts[0]);
  const std::string paths = parts.size() > 1 ? parts[1] : "a/b/c.go";
  for (const std::string_view path : vorn::gosem::SplitString(paths, "\n")) {
    for (const gencommon::IgnoreRule& rule : rules) {
      static_cast<void>(rule.Matches(path, true));
      static_cast<void>(rule.Matches(path, false));
    }
  }

  if (const auto record = gencommon::DecodeModTimes(text)) {
    const std::string written = gencommon::EncodeModTimes(*record);
    const auto again = gencommon::DecodeModTimes(written);
    VORN_CHECK(again.has_value(), "a written record does not decode");
    VORN_CHECK(gencommon::EncodeModTimes(*again) == written, "the record writer is not stable");
  }

  VORN_CHECK(!vorn::mime::DetectContentType(text).empty(), "sniffing gave no type");
  return 0;
}
