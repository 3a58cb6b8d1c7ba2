/*
 * Loads the declared scripts from the project file and checks a received invocation against them.
 * Read and Verify each resolve the root once and hand the resulting ConfinedRoot to ReadBelow,
 * which parses the JSON through the ProjectFileJson tables, fills in the default execution and
 * checks the entries in order. Verify then compares compact JSON texts, so what counts as a
 * difference between two scripts is decided by ScriptJson alone, and it looks at the script file
 * through the same resolved root.
 */
#include "scripts/sservices/projectscript/project.h"

#include <string>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/fs/confine.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/json/fields.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/sservices/projectscript/errors.h"
#include "scripts/sservices/projectscript/validate.h"

namespace vorn::projectscript {
namespace {

// The part of herd/project.json read here; every other section and key is passed over.
struct CISection {
  std::vector<Script> scripts;
};
struct ProjectFile {
  CISection ci;
};

const json::Record<ProjectFile>& ProjectFileJson() {
  static const json::Record<CISection> ci = json::Fields<CISection>("projectscript.ciSection")
                                                .List("scripts", &CISection::scripts, ScriptJson());
  static const json::Record<ProjectFile> table =
      json::Fields<ProjectFile>("projectscript.projectFile").Object("ci", &ProjectFile::ci, ci);
  return table;
}

// The file layer's refusal of a file over the bound it was given; a system error that shares
// its code (too many open files) carries an errno.
bool IsTooLarge(const Error& error) {
  return error.code() == ErrorCode::kResourceExhausted && error.As<ErrnoDetail>() == nullptr;
}

Expected<std::vector<Script>> ReadBelow(const fs::FileReader& disk, const fs::ConfinedRoot& root) {
  Expected<std::string> text = fs::ReadConfined(disk, root, kProjectFile, kMaxProjectFileBytes);
  if (!text) {
    if (IsTooLarge(text.error())) return Fail(ErrInvalidProjectScripts());
    return Fail(text.error());
  }
  const Expected<json::Value> value = json::Unmarshal(*text);
  if (!value) return Fail(ErrInvalidProjectScripts());
  Expected<ProjectFile> file = ProjectFileJson().Read(*value);
  // The count is checked before the loop below, which compares each id with the earlier ones: at
  // the limit of 64 scripts that is at most 64 * 63 / 2 = 2016 comparisons.
  if (!file || file->ci.scripts.size() > kMaxScripts) return Fail(ErrInvalidProjectScripts());
  std::vector<Script>& scripts = file->ci.scripts;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    Script& script = scripts[i];
    // Filled in ahead of Validate and kept in the result, so a declaration without an execution
    // has the same compact JSON in Verify as an invocation that says "once".
    if (script.execution.empty()) script.execution = "once";
    if (!script.values.empty()) return Fail(ErrValuesBelongToInvocation());
    VORN_TRY(Validate(script), "");
    for (std::size_t j = 0; j < i; ++j) {
      if (scripts[j].id == script.id) return Fail(ErrDuplicateProjectScript());
    }
  }
  return std::move(scripts);
}

std::string CompactJson(const Script& script) {
  return json::WriteCompact(ScriptJson().Write(script));
}

// The script file itself, a final link not followed: its directory is confined with every
// link on the way judged, then the last element is looked at without following it.
Status CheckRegularFile(const fs::FileReader& disk, const fs::ConfinedRoot& root,
                        std::string_view path) {
  // For "herd/fix.vorn" this confines "herd" and leaves "fix.vorn" to the lstat below, so a link
  // in the last place is refused by its type, wherever it points.
  VORN_ASSIGN_OR_RETURN(const std::string dir,
                        fs::Confine(disk, root, gosem::Dir(path),
                                    fs::ConfineRules{.links = fs::ConfineRules::Links::kEachLink}),
                        "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info,
                        fs::LstatAt(disk, gosem::Join({std::string_view(dir), gosem::Base(path)})),
                        "");
  if (info.type != fs::FileType::kRegular) return Fail(ErrNotRegularFile());
  return Ok();
}

}  // namespace

Expected<std::vector<Script>> Read(const fs::FileReader& disk, std::string_view root) {
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot confined, fs::ConfinedRoot::Resolve(disk, root), "");
  return ReadBelow(disk, confined);
}

Status Verify(const fs::FileReader& disk, std::string_view root, const Script& invocation) {
  VORN_TRY(Validate(invocation), "");
  VORN_TRY(Argv(invocation), "");
  // The values are dropped from a copy, because ReadBelow refuses declarations with values and a
  // text that still held them could match none.
  Script declaration = invocation;
  declaration.values.clear();
  const std::string wanted = CompactJson(declaration);
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot confined, fs::ConfinedRoot::Resolve(disk, root), "");
  VORN_ASSIGN_OR_RETURN(const std::vector<Script> scripts, ReadBelow(disk, confined), "");
  for (const Script& script : scripts) {
    // ReadBelow has refused repeated ids, so at most one entry can match and the outcome of its
    // file check is final.
    if (CompactJson(script) != wanted) continue;
    if (!script.path.starts_with('@')) VORN_TRY(CheckRegularFile(disk, confined, script.path), "");
    return Ok();
  }
  return Fail(ErrNotDeclared());
}

}  // namespace vorn::projectscript
