/*
 * Reads a model script and its imports depth first into one flat list of documents. The entry
 * function settles the case of a missing first script, then hands over to a reader that lives for
 * one call. For each file the reader checks graph and path, reads and parses the text, and walks
 * the declarations, calling itself wherever an include or import stands. The import chain, the
 * files already read, the totals and the output are shared by the nested reads, so the limits hold
 * for the call as a whole.
 */
#include "scripts/viewdocument/model_documents.h"

#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include "platform/confined/errors.h"
#include "platform/gosem/path.h"
#include "scripts/modelinclude/model_include.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

// A missing option and one set to empty text give the same result, so callers cannot tell them
// apart.
std::string Option(const modeldocument::Declaration& d, std::string_view name) {
  const auto it = d.Options.find(name);
  return it == d.Options.end() ? std::string() : it->second;
}

// The state one call shares among its nested reads.
class Reader {
 public:
  Reader(const Context& ctx, const fs::FileReader& tree, bool module)
      : ctx_(ctx), tree_(tree), module_(module) {}

  Status Read(const std::string& path, int level) {
    // The chain is tested before read_, because a file still being read is in both: the other way
    // round, a cycle would pass as a harmless repeat. Level 20 is still accepted, level 21 is not.
    if (chain_.contains(path) || path == "." || !ValidTreePath(path) || level > kMaxImportLevel ||
        count_ >= kMaxImportFiles) {
      return FailInvalid("invalid model include graph at {}", path);
    }
    // A file reached again by another route adds nothing and is no error; its documents stand
    // where it was first read.
    if (!read_.insert(path).second) return Ok();
    ++count_;
    VORN_TRY(CheckNoLinks(path), "");
    chain_.insert(path);
    const Status read = ReadChained(path, level);
    // The path is on the chain only while its own imports are read. Left there, a second import of
    // the same file from elsewhere would be reported as a cycle.
    chain_.erase(path);
    return read;
  }

  std::vector<modeldocument::Document> Take() { return std::move(out_); }

 private:
  Status CheckNoLinks(const std::string& path) {
    // For a/b/c.vorn this looks at the file, then a/b, then a, and ends at ".". Lstat describes a
    // link itself and not its target, which is what lets a link be noticed.
    for (std::string p = path; p != "." && !p.empty(); p = gosem::Dir(p)) {
      VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, tree_.Lstat(p), "");
      const bool bad = info.type == fs::FileType::kSymlink ||
                       (p == path && info.type != fs::FileType::kRegular);
      if (bad) return FailInvalid("invalid model path {}", path);
    }
    return Ok();
  }

  Status ReadChained(const std::string& path, int level) {
    // The checks above name the faults; the read itself follows no link either, so a link
    // swapped in after them is refused as they refuse one.
    Expected<std::string> read = tree_.ReadFileNoLinks(path, kMaxImportBytes + 1);
    if (!read) {
      // ELOOP is the system's answer to a link it was told not to follow. Both conditions get the
      // message of CheckNoLinks; other read errors go back unchanged.
      if (confined::ErrnoOf(read.error()) == ELOOP ||
          read.error().code() == ErrorCode::kFailedPrecondition) {
        return FailInvalid("invalid model path {}", path);
      }
      return Fail(read.error());
    }
    const std::string text = std::move(*read);
    // The total runs over all files of the call: of two files of 1,100,000 bytes each, the second
    // is refused, before it is parsed.
    total_ += text.size();
    if (total_ > kMaxImportBytes) return FailInvalid("model imports are too large");
    Expected<modeldocument::Document> parsed = modeldocument::Parse(ctx_, text);
    if (!parsed) return Fail(Error::Wrap(path, parsed.error()));
    // Added ahead of the loop, so that a file without declarations still leaves its path in the
    // list.
    out_.push_back(modeldocument::Document{.Path = path});
    for (modeldocument::Declaration& d : parsed->Declarations) {
      if (d.Command == "include:model") {
        VORN_ASSIGN_OR_RETURN(const std::string pattern,
                              modelinclude::Resolve(path, Option(d, "path")), "");
        VORN_ASSIGN_OR_RETURN(const std::vector<std::string> matches,
                              modelinclude::Discover(pattern, [this](std::string_view dir) {
                                return List(dir);
                              }),
                              "");
        for (const std::string& match : matches) VORN_TRY(Read(match, level + 1), "");
        continue;
      }
      if (d.Command == "run:script" || (module_ && d.Command == "module:model")) {
        // Has to come before the move below, since it still reads the options of d.
        VORN_ASSIGN_OR_RETURN(const std::string target, StaticImport(path, d), "");
        out_.push_back(Single(path, std::move(d)));
        // The nested Read appends to out_ and may reallocate it, so the entry is remembered by
        // index; a reference taken here could dangle.
        const std::size_t at = out_.size() - 1;
        VORN_TRY(Read(target, level + 1), "");
        out_[at].Declarations.front().Reason = "resolved_import";
        continue;
      }
      if (module_ && modeldocument::IsModuleBuildDeclaration(d.Command)) {
        d.Reason = "module_build_declaration";
      }
      out_.push_back(Single(path, std::move(d)));
    }
    return Ok();
  }

  static modeldocument::Document Single(const std::string& path, modeldocument::Declaration d) {
    modeldocument::Document doc{.Path = path};
    doc.Declarations.push_back(std::move(d));
    return doc;
  }

  // "@/sub/m.vorn" becomes "sub/m.vorn". The importing file's path serves only the error message:
  // the target is not joined to it, so parts/two.vorn has to write parts/one.vorn in full.
  static Expected<std::string> StaticImport(const std::string& path,
                                            const modeldocument::Declaration& d) {
    const std::string cwd = Option(d, "cwd");
    std::string target = Option(d, "path");
    if (target.starts_with("@/")) target.erase(0, 2);
    target = gosem::Clean(target);
    if ((!cwd.empty() && cwd != ".") || !modelinclude::ValidPath(target) ||
        target.find("{{") != std::string::npos) {
      return FailInvalid("invalid static model import in {}", path);
    }
    return target;
  }

  Expected<std::vector<modelinclude::Entry>> List(std::string_view dir) const {
    Expected<std::vector<fs::DirEntry>> entries = tree_.ReadDir(dir);
    if (!entries) {
      // A directory that does not exist lists as empty, so a pattern pointing there finds no
      // entries instead of failing.
      if (entries.error().code() == ErrorCode::kNotFound) return std::vector<modelinclude::Entry>{};
      return Fail(entries.error());
    }
    std::vector<modelinclude::Entry> out;
    out.reserve(entries->size());
    for (const fs::DirEntry& e : *entries) {
      out.push_back({.Name = e.name,
                     .Directory = e.type == fs::FileType::kDirectory,
                     .Symlink = e.type == fs::FileType::kSymlink});
    }
    return out;
  }

  // Both references must outlive the reader, which holds as it is a local of ReadModelDocuments.
  const Context& ctx_;
  const fs::FileReader& tree_;
  const bool module_;
  // The files whose reading has not finished, from the first script down to the current one; read_
  // also keeps the finished ones.
  std::set<std::string> chain_;
  std::set<std::string> read_;
  std::size_t count_ = 0;
  std::size_t total_ = 0;
  std::vector<modeldocument::Document> out_;
};

}  // namespace

Expected<std::vector<modeldocument::Document>> ReadModelDocuments(const Context& ctx,
                                                                  const fs::FileReader& tree,
                                                                  std::string_view path,
                                                                  bool module) {
  const std::string first(path);
  // Lstat, so that a link at the first path, dangling or not, is refused below rather than a
  // dangling one reading as no model at all.
  if (const Expected<fs::FileInfo> info = tree.Lstat(first); !info) {
    // Only the first script may be missing. The same error for an imported file comes from
    // CheckNoLinks and fails the call.
    if (info.error().code() == ErrorCode::kNotFound) return std::vector<modeldocument::Document>{};
    return Fail(info.error());
  }
  Reader reader(ctx, tree, module);
  VORN_TRY(reader.Read(first, 0), "");
  return reader.Take();
}

}  // namespace vorn::viewdocument
