// Module file copies: each declared copy of each module is rendered, confined and queued on
// the generated-file writer, so copied files obey the writer's render modes and its
// protection of files the user edited.

#include "scripts/scommands/modulesc/copy_files.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/confined/errors.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gotemplate/template.h"
#include "scripts/scommands/modulesc/errors.h"
#include "scripts/scommands/modulesc/paths.h"
#include "scripts/scommands/modulesc/registry.h"

namespace vorn::modulesc {
namespace {

// What the templates of a copy see.
struct CopyTemplateData {
  const appdef::Model* Model = nullptr;
};

void BindRecord(gotemplate::Binding<CopyTemplateData>& b) {
  b.Name("modulesc.copyTemplateData").Field("Model", &CopyTemplateData::Model);
}

struct Replacement {
  std::string old_text;
  std::string new_text;
};

// The files below `source` (relative to the module's directory) that are not directories,
// skipping below the source every directory named in `ignore`; the source itself when it is
// no directory. Links are collected, never followed.
Expected<std::vector<std::string>> CollectFiles(const fs::FileReader& module,
                                                const std::string& source,
                                                const std::vector<std::string>& ignore) {
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo top, module.Lstat(source), "");
  if (top.type != fs::FileType::kDirectory) return std::vector<std::string>{source};
  std::vector<std::string> files;
  std::vector<std::string> pending{source};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, module.ReadDir(dir), "");
    for (const fs::DirEntry& entry : entries) {
      const std::string path = gosem::Join({std::string_view(dir), entry.name});
      if (entry.type != fs::FileType::kDirectory) {
        files.push_back(path);
      } else if (std::ranges::find(ignore, entry.name) == ignore.end()) {
        pending.push_back(path);
      }
    }
  }
  return files;
}

Expected<std::vector<Replacement>> PrepareReplacements(const std::vector<std::string>& specs,
                                                       const appdef::Model& model) {
  std::vector<Replacement> replacements;
  for (const std::string& spec : specs) {
    const std::size_t arrow = spec.find("=>");
    if (arrow == std::string::npos) return Fail(InvalidReplace(spec));
    VORN_ASSIGN_OR_RETURN(std::string old_text, Render(spec.substr(0, arrow), model), "");
    if (old_text.empty()) return Fail(EmptyReplacementSource());
    VORN_ASSIGN_OR_RETURN(std::string new_text, Render(spec.substr(arrow + 2), model), "");
    replacements.push_back(Replacement{std::move(old_text), std::move(new_text)});
  }
  return replacements;
}

// One declared copy of `module`, queued on `gen`.
Status CopyOne(gencommon::AppGen& gen, const Module& module, const appdef::Model& model,
               const CopySpec& spec) {
  fs::FileSystem& disk = gen.disk();
  VORN_ASSIGN_OR_RETURN(const std::string from, Render(spec.From, model), "");
  VORN_ASSIGN_OR_RETURN(const std::string to, Render(spec.To, model), "");
  VORN_ASSIGN_OR_RETURN(const std::string source, ModuleSourcePath(disk, module.Dir, from), "");
  VORN_ASSIGN_OR_RETURN(const std::string destination,
                        ConfinedPath(disk, gen.ResolvePath(model.OutDir), to), "");
  // Every file is read through a handle confined to the module's directory, so that a link
  // inside a fetched module cannot make the copy read a file elsewhere on the host.
  VORN_ASSIGN_OR_RETURN(const std::string module_dir, fs::Abs(module.Dir), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> files,
                        fs::OpenDirAt(disk, module_dir), "");
  VORN_ASSIGN_OR_RETURN(const std::string source_rel, gosem::Rel(module_dir, source), "");
  const auto outside = [&](const Error& error, std::string_view rel) -> Error {
    if (error.Is(confined::ErrPathOutside())) return ModulePathLeavesThroughLink(rel);
    return error;
  };
  const Expected<fs::FileInfo> info = files->Stat(source_rel);
  if (!info) return Fail(outside(info.error(), source_rel));
  const bool source_is_dir = info->type == fs::FileType::kDirectory;
  VORN_ASSIGN_OR_RETURN(std::vector<std::string> collected,
                        CollectFiles(*files, source_rel, spec.IgnoreDirs), "");
  std::ranges::sort(collected);
  VORN_ASSIGN_OR_RETURN(const std::vector<Replacement> replacements,
                        PrepareReplacements(spec.Replace, model), "");
  // Every file is read and placed before the first write is queued, so that a copy refused
  // on any of its files writes none of them.
  struct Prepared {
    std::string path;  // relative to the project root
    std::shared_ptr<const std::string> content;
  };
  std::vector<Prepared> prepared;
  const std::string project_root = gen.ResolvePath(".");
  for (const std::string& rel : collected) {
    std::string name;
    if (source_is_dir) {
      VORN_ASSIGN_OR_RETURN(name, gosem::Rel(source_rel, rel), "");
    } else {
      name = gosem::Base(rel);
    }
    VORN_ASSIGN_OR_RETURN(const std::string target, ConfinedPath(disk, destination, name), "");
    Expected<std::string> content = files->ReadFile(rel);
    if (!content) return Fail(outside(content.error(), rel));
    // Binary content is copied byte for byte.
    if (content->find('\0') == std::string::npos) {
      for (const Replacement& r : replacements) {
        *content = gosem::ReplaceAll(*content, r.old_text, r.new_text);
      }
    }
    VORN_ASSIGN_OR_RETURN(std::string generated, gosem::Rel(project_root, target), "");
    prepared.push_back(
        Prepared{std::move(generated), std::make_shared<const std::string>(std::move(*content))});
  }
  for (Prepared& file : prepared) {
    auto render = [text = std::move(file.content)](const std::string&) -> Expected<std::string> {
      return *text;
    };
    if (spec.Force) {
      gen.ForceGen(file.path, std::move(render));
    } else {
      gen.Gen(file.path, std::move(render));
    }
  }
  return Ok();
}

}  // namespace

Expected<std::string> Render(std::string_view text, const appdef::Model& model) {
  static const NoDestructor<RE2> kValue(R"(\$\{([^{}]+)\})");
  std::string source(text);
  RE2::GlobalReplace(&source, *kValue, R"({{\1}})");
  gotemplate::Template tmpl = gotemplate::Template::New("arg");
  VORN_TRY(tmpl.Parse(source), "");
  const CopyTemplateData data{.Model = &model};
  std::string out;
  VORN_TRY(tmpl.Execute(out, gotemplate::Value::Borrow(data)), "");
  return out;
}

Status Registry::CopyFiles(gencommon::AppGen& gen, const appdef::Model& model) const {
  for (const auto& module : Modules) {
    for (const CopySpec& spec : module->Copies) {
      if (Status copied = CopyOne(gen, *module, model, spec); !copied) {
        return Fail(
            Error::Wrap("module " + gosem::Quote(module->Name) + " files:copy", copied.error()));
      }
    }
  }
  const std::vector<Error> errors = gen.Wait();
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

}  // namespace vorn::modulesc
