/*
 * Finds the requested Dockerfile in a tar archive and returns its text. The requested name is
 * cleaned and must stay inside the context; entry names are cleaned the same way, so different
 * spellings of a path meet. The first bytes decide between plain tar, gzip and a refused
 * compression, after which one reader serves both accepted forms. The archive is walked to its
 * end, since a later entry replaces an earlier one of the same name.
 */
#include "scripts/sservices/aiworker/dockerfilter/build_context.h"

#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/archive/tar.h"
#include "platform/compress/gzip.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"

namespace vorn::dockerfilter {
namespace {

// What was read ahead, then the rest of the source.
class PrefixedReader final : public ByteReader {
 public:
  // The source is held by pointer, so it must outlive this reader.
  PrefixedReader(std::string prefix, ByteReader& rest) : prefix_(std::move(prefix)), rest_(&rest) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    if (offset_ < prefix_.size()) {
      // A read gives bytes from the prefix or from the source, not from both, so it may return
      // fewer than asked for while the source still has more.
      const std::size_t n = std::min(buffer.size(), prefix_.size() - offset_);
      std::copy_n(prefix_.data() + offset_, n, buffer.data());
      offset_ += n;
      return n;
    }
    return rest_->Read(buffer);
  }

 private:
  std::string prefix_;
  std::size_t offset_ = 0;
  ByteReader* rest_;
};

std::string CleanEntryName(std::string_view name) {
  // "/dockerfile" becomes "dockerfile", and Clean turns "./Dockerfile" into "Dockerfile".
  if (name.starts_with("/")) name.remove_prefix(1);
  return gosem::Clean(name);
}

}  // namespace

Expected<std::vector<std::string>> readDockerfiles(fs::ReadableFile& context,
                                                   std::string_view requested) {
  const std::string shown = requested.empty() ? std::string("Dockerfile") : std::string(requested);
  std::string_view name = shown;
  if (name.starts_with("./")) name.remove_prefix(2);
  const std::string cleaned = gosem::Clean(name);
  // The test is on the cleaned name, so "a/../.." is caught as "..", while "src/../Dockerfile"
  // passes as "Dockerfile".
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../") || cleaned.starts_with("/")) {
    return Fail(Refusal(fmt::format("dockerfile {} must be inside the build context", gosem::Quote(shown))));
  }
  std::vector<std::string> wanted{cleaned};
  if (cleaned == "Dockerfile") wanted.emplace_back("dockerfile");

  char magic[4] = {};
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until four bytes or the end.
  // A shorter file leaves have below 4, and starts then matches no mark longer than what was read.
  while (have < sizeof magic) {
    VORN_ASSIGN_OR_RETURN(const std::size_t n, context.Read(std::span(magic + have, sizeof magic - have)), "");
    if (n == 0) break;
    have += n;
  }
  // The bytes looked at belong to the archive, so the reader below must see them again.
  VORN_TRY(context.Rewind(), "");
  const auto starts = [&](std::string_view bytes) {
    return have >= bytes.size() && std::string_view(magic, bytes.size()) == bytes;
  };
  std::unique_ptr<compress::GzipReader> gzip;
  std::unique_ptr<PrefixedReader> unzipped;
  ByteReader* archive = &context;
  if (starts("\x1f\x8b")) {
    VORN_ASSIGN_OR_RETURN(gzip, compress::GzipReader::Create(context), "");
    // The header is read with the first bytes: a bad one is no gzip context at all.
    char first[512];
    Expected<std::size_t> n = gzip->Read(first);
    if (!n) return Fail(Refusal("invalid compressed build context"));
    // The bytes unpacked for the header check are gone from the gzip reader, so they are put back
    // in front of it.
    unzipped = std::make_unique<PrefixedReader>(std::string(first, *n), *gzip);
    archive = unzipped.get();
  } else if (starts("BZh") || starts("\xfd\x37\x7a\x58")) {
    return Fail(Refusal("build contexts must be plain or gzip tar archives"));
  }

  std::map<std::string, std::string> found;
  archive::TarReader tar(*archive);
  const auto invalid = [](const vorn::Error& cause) {
    return Fail(Refusal(fmt::format("invalid build context: {}", cause.message())));
  };
  for (;;) {
    Expected<std::optional<archive::TarHeader>> header = tar.Next();
    if (!header) return invalid(header.error());
    if (!*header) break;
    const std::string entry = CleanEntryName((*header)->name);
    // Entries are skipped by name before the type and size checks, so links and large files
    // elsewhere in the context are no reason to refuse.
    if (std::find(wanted.begin(), wanted.end(), entry) == wanted.end()) continue;
    if ((*header)->type != archive::kTypeReg && (*header)->type != archive::kTypeRegA) {
      return Fail(Refusal(fmt::format("{} in the build context must be a regular file", entry)));
    }
    // The size is checked from the header, before any of the text is held in memory.
    if ((*header)->size > kMaxDockerfileBytes) {
      return Fail(Refusal(fmt::format("{} in the build context is larger than {} bytes", entry,
                                      kMaxDockerfileBytes)));
    }
    std::string text;
    char buffer[16384];
    for (;;) {
      Expected<std::size_t> n = tar.Read(buffer);
      if (!n) return invalid(n.error());
      if (*n == 0) break;
      text.append(buffer, *n);
    }
    found[entry] = std::move(text);
  }
  // A compressed context is read to its end, so a damaged trailer is found.
  if (gzip) {
    char buffer[16384];
    for (;;) {
      // Reading through archive also covers prefix bytes the tar reader left unread.
      Expected<std::size_t> n = archive->Read(buffer);
      if (!n) return invalid(n.error());
      if (*n == 0) break;
    }
  }
  if (found.empty()) {
    return Fail(Refusal(fmt::format("Dockerfile {} not found in the build context", gosem::Quote(shown))));
  }
  std::vector<std::string> texts;
  // The map gives the texts in name order, at most one per name, with "Dockerfile" ahead of
  // "dockerfile".
  for (auto& [entry, text] : found) texts.push_back(std::move(text));
  return texts;
}

}  // namespace vorn::dockerfilter
