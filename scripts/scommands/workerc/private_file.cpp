/*
 * Judges a file by its path, opens it, then judges the open handle before reading, so a refused
 * file yields no bytes.
 */
#include "scripts/scommands/workerc/private_file.h"

#include <memory>
#include <span>

#include "platform/base/byte_stream.h"
#include "platform/fs/resolve.h"

namespace vorn::workerc {

Expected<std::string> readPrivateFile(const fs::FileReader& disk, std::string_view path,
                                      std::size_t max_bytes, Oversize oversize,
                                      const Error& refused) {
  const auto is_private = [](const fs::FileInfo& file) {
    // Only the group and other bits count: 0640 & 077 leaves 040 and is refused, while 0700 leaves
    // 0 and passes.
    return file.type == fs::FileType::kRegular && (file.permissions & 077) == 0;
  };
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::LstatAt(disk, path), "");
  if (!is_private(info)) return Fail(refused);
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> file,
                        disk.OpenFile(fs::DiskName(path)), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo opened, file->Stat(), "");
  if (!is_private(opened) || opened.device != info.device || opened.inode != info.inode) {
    return Fail(refused);
  }
  // One byte past the bound tells a file that is too long from one that fills it.
  const std::size_t wanted = oversize == Oversize::kRefuse ? max_bytes + 1 : max_bytes;
  std::string text(wanted, '\0');
  VORN_ASSIGN_OR_RETURN(const std::size_t n, ReadUpTo(*file, std::span<char>(text)), "");
  // This can hold only under kRefuse, since under kTruncate the buffer is just max_bytes long and
  // n cannot exceed it.
  if (n > max_bytes) return Fail(refused);
  text.resize(n);
  return text;
}

}  // namespace vorn::workerc
