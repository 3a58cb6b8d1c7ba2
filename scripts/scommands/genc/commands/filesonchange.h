#pragma once
// gen:files:onchange: scans a source directory, runs a nested recipe for every file that is
// new or changed since the last run (and one more once when anything changed or went away),
// then records the modification times it saw in a cache file of the project.

#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/terminal.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/filesonchange/files_on_change.h"

namespace vorn::filesonchange {

/// Templates see a scanned file as filesonchange.FileEntry; ModTime is its RFC 3339 text.
void BindRecord(gotemplate::Binding<FileEntry>& b);

}  // namespace vorn::filesonchange

namespace vorn::commands {

class Runtime;

/// The data of the --index recipe: the cleaned --from text and every scanned file.
struct FilesIndexData {
  std::string From;
  std::vector<filesonchange::FileEntry> Files;
};

void BindRecord(gotemplate::Binding<FilesIndexData>& b);

/// SHA-256 of the lexically cleaned `from`, as 64 lower-case hexadecimal digits.
std::string FromPathHash(std::string_view from);

/// Registers gen:files:onchange, bound to `runtime`.
void AddFilesOnChangeCommand(Runtime& runtime, terminal::Terminal& terminal);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::filesonchange::FileEntry);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::FilesIndexData);
