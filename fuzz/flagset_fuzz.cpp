// The option parser: the input is an argument list (arguments separated by NUL bytes) parsed
// against options of every kind. Whatever the outcome, the positional arguments left are a
// suffix of the input, a failure leaves its reason in the output, and the listing is stable.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/flagset/flagset.h"

namespace {

bool IsSuffix(const std::vector<std::string>& tail, const std::vector<std::string>& all) {
  if (tail.size() > all.size()) return false;
  return std::equal(tail.begin(), tail.end(), all.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace flagset = vorn::flagset;
  std::vector<std::string> args = vorn::fuzz::SplitOnNul(vorn::fuzz::AsText(data, size));
  if (size == 0) args.clear();

  flagset::FlagSet fs("fuzz");
  std::string out, name;
  int64_t count = 0, jobs = 0;
  bool verbose = false, force = false;
  std::chrono::nanoseconds timeout{};
  std::vector<std::string> tags;
  fs.StringVar(&out, "out", "build", "output `directory`");
  fs.StringVar(&name, "name", "", "the name");
  fs.IntVar(&count, "count", 5, "how many");
  fs.IntVar(&jobs, "j", 0, "parallel jobs");
  fs.BoolVar(&verbose, "v", false, "verbose");
  fs.BoolVar(&force, "force", true, "overwrite existing files");
  fs.DurationVar(&timeout, "timeout", std::chrono::seconds(30), "give up after this long");
  fs.Func("tag", "tags (repeatable)", [&tags](std::string_view text) -> vorn::Status {
    if (text.empty()) return std::unexpected(vorn::Error("empty tag"));
    tags.emplace_back(text);
    return vorn::Ok();
  });
  const std::string listing = fs.Defaults();

  const vorn::Status status = fs.Parse(args);
  VORN_CHECK(fs.Parsed(), "Parse did not mark the set parsed");
  VORN_CHECK(IsSuffix(fs.Args(), args), "the arguments left are not a suffix of the input");
  if (status) {
    VORN_CHECK(fs.output().empty(), "a successful Parse printed something");
  } else {
    VORN_CHECK(status.error().code() == vorn::ErrorCode::kInvalidArgument, "a failure's code");
    VORN_CHECK(!fs.output().empty(), "a failure without output");
  }
  VORN_CHECK(fs.Defaults() == listing, "parsing changed the listing");
  return 0;
}
