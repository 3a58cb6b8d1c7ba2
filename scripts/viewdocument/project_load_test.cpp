/*
 * Tests the model fingerprint as a plain function and the project load against real files in a
 * temporary directory. The fingerprint cases hash hand-written JSON and compare, which pins the
 * exact text that goes into the hash. The load cases lay out files with the fixture's helpers,
 * call Load and compare the Project or the error text. Tables that share one fixture clear the
 * root before a row, since a leftover link or FIFO would change the next result. Module documents
 * come from a recording stub, which also shows whether the load called the reader at all.
 */
#include "scripts/viewdocument/project_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "scripts/viewdocument/encode.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Written out rather than computed, so that a change in modeldocument::Hash is noticed as well as
// a change in the JSON.
constexpr std::string_view kEmptyFingerprint =
    "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";
// The fingerprint pinned in ShopModelGivesItsFingerprintAndPrefix derives from this declaration;
// changing an option here means changing that value too.
constexpr std::string_view kShopModel = "app --name=shop --go-prefix=example.com/shop\n";

// `text` followed by a comment line that brings it to exactly `size` bytes.
std::string Padded(std::string text, std::size_t size) {
  // The "#" is counted by text.size() in the next statement and one more byte is kept for the
  // newline: an empty text and size 5 give "#xxx" and a newline. `size` must be at least two more
  // than the text's length, or the unsigned subtraction wraps. The text should be empty or end in
  // a newline, so that the comment has its own line.
  text += "#";
  text += std::string(size - text.size() - 1, 'x');
  text += "\n";
  return text;
}

// A legacy view file: a page root (a card for a component) holding `nodes` (node:add lines
// below the root "r").
std::string LegacyView(std::string id, std::string kind, std::string nodes) {
  // Taken from `kind` before that string is moved into the options below.
  const std::string root = kind == "component" ? "card" : "page";
  // The nodes stand after the line that adds "r" and before the screen that uses it, so they can
  // name "r" as their parent. They are joined without separators; a non-empty `nodes` has to end
  // with its own newline.
  const std::vector<Option> options = {
      {"id", std::move(id)},
      {"version", "1"},
      {"title", "Page"},
      {"kind", std::move(kind)},
      {"layout", "node:add --id=r --type=" + root + "\n" + nodes +
                     "screen:add --id=main --title=Main --root=r\n"}};
  return Command("view:add", options) + "\n";
}

// A module reader that records the manifests it was given and returns `documents` or `error`.
struct RecordingModules {
  std::vector<std::string> manifests;
  std::vector<modeldocument::Document> documents;
  // When set, it wins over `documents`, but the manifest is still recorded first.
  std::optional<Error> error;

  ModuleReader Reader() {
    // The lambda holds a pointer to this object, not a copy. The object must outlive the reader
    // and stay in place, and in return a test can set `error` or `documents` after the reader was
    // made.
    return [this](std::string_view manifest) -> Expected<std::vector<modeldocument::Document>> {
      // Copies the bytes, because the view points into a string local to the load that is gone
      // once the load returns.
      manifests.emplace_back(manifest);
      if (error) return Fail(*error);
      return documents;
    };
  }
};

// One document with one declaration; several calls with the same path model one file that is split
// over several documents.
modeldocument::Document ModuleDocument(std::string path, std::string command,
                                       modeldocument::OptionMap options) {
  return modeldocument::Document{
      .Path = std::move(path),
      .Declarations = {{.Command = std::move(command), .Options = std::move(options)}}};
}

// Owns the temporary project root. The helpers are public because table rows call them from
// lambdas through a ProjectLoadTest reference, and the class that TEST_F derives could not reach
// protected members that way. They are const because that reference is const.
class ProjectLoadTest : public ::testing::Test {
 public:
  std::filesystem::path Root() const { return std::filesystem::path(dir_.path()); }
  void Write(const std::string& name, std::string_view text) const {
    std::filesystem::create_directories((Root() / name).parent_path());
    vorn::testing::WriteFile(Root() / name, text);
  }
  void Dir(const std::string& name) const { std::filesystem::create_directories(Root() / name); }
  void Link(const std::string& name, const std::string& target) const {
    std::filesystem::create_directories((Root() / name).parent_path());
    // The target is stored as given and resolved from the link's own directory: "real" under
    // herd/views means herd/real. It need not exist, which the dangling case relies on.
    std::filesystem::create_symlink(target, Root() / name);
  }
  // Opening a FIFO for reading normally blocks until a writer appears, so these cases also show
  // that the load judges the type before it opens the entry.
  void Fifo(const std::string& name) const {
    std::filesystem::create_directories((Root() / name).parent_path());
    // A fatal assertion leaves this helper but not the calling test, which goes on without the
    // FIFO.
    ASSERT_EQ(::mkfifo((Root() / name).c_str(), 0644), 0);
  }
  Expected<Project> Load(const ModuleReader* modules = nullptr) const {
    // The root is opened anew on each call, because the table tests delete and recreate it between
    // loads.
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> opened =
        fs::ConfinedFileSystem::Open(dir_.path());
    // ASSERT_THAT needs a function returning void, hence the non-fatal check and the explicit
    // return after it.
    EXPECT_THAT(opened, IsOk());
    if (!opened) return Fail(opened.error());
    return LoadProjectWithModules(Context::Background(), **opened, modules, {});
  }

  vorn::testing::ScopedTempDir dir_{"project"};
};

TEST(ModelFingerprint, HashesThePathAndDeclarationRecordsAsCompactJson) {
  EXPECT_EQ(ModelFingerprint({}), kEmptyFingerprint);
  // Ties the constant to the text "[]", so an empty list is known to be hashed as an empty array
  // and not as an empty string.
  EXPECT_EQ(modeldocument::Hash("[]"), kEmptyFingerprint);
  struct Case {
    const char* name;
    std::vector<modeldocument::Document> documents;
    std::string_view json;
  };
  const Case cases[] = {
      {"a path document",
       {{.Path = "herd/_model.vorn"}},
       R"([{"Path":"herd/_model.vorn","Command":"","Options":null}])"},
      {"a document without path writes no path record",
       {{.Declarations = {{.Command = "app", .Options = {}}}}},
       R"([{"Path":"","Command":"app","Options":{}}])"},
      {"options in byte order",
       {ModuleDocument("m.vorn", "entity:add", {{"name", "b"}, {"Kind", "x"}, {"go-prefix", "y"}})},
       R"([{"Path":"m.vorn","Command":"","Options":null},)"
       R"({"Path":"m.vorn","Command":"entity:add","Options":{"Kind":"x","go-prefix":"y","name":"b"}}])"},
      {"short escapes, HTML escapes and unicode escapes",
       {{.Declarations = {{.Command = "app",
                           .Options = {{"doc", "\b\f\n\r\t\"\\<>&\x01\x1f\xe2\x80\xa8\xff"}}}}}},
       R"([{"Path":"","Command":"app","Options":{"doc":)"
       R"("\b\f\n\r\t\"\\\u003c\u003e\u0026\u0001\u001f\u2028\ufffd"}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two hashes say nothing about where the texts differ; the trace with the row's name is the
    // hint to go by.
    EXPECT_EQ(ModelFingerprint(c.documents), modeldocument::Hash(c.json));
  }
}

TEST(ModelFingerprint, ChangesWithValuesOrderAndPaths) {
  const modeldocument::Declaration first{.Command = "entity:add", .Options = {{"name", "a"}}};
  const modeldocument::Declaration second{.Command = "entity:add", .Options = {{"name", "b"}}};
  const std::vector<modeldocument::Document> base = {
      {.Path = "herd/_model.vorn", .Declarations = {first, second}}};
  const std::string fingerprint = ModelFingerprint(base);
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(ModelFingerprint(base), fingerprint);
  struct Case {
    const char* name;
    std::vector<modeldocument::Document> documents;
  };
  // Starts as a copy of `second`, so a single option value sets the first row apart from the base.
  modeldocument::Declaration changed = second;
  changed.Options["name"] = "c";
  // The base hashes three records: the path and two declarations. The last row loses the path
  // record and also has an empty Path in the other two.
  const Case cases[] = {
      {"an option value", {{.Path = "herd/_model.vorn", .Declarations = {first, changed}}}},
      {"the declaration order", {{.Path = "herd/_model.vorn", .Declarations = {second, first}}}},
      {"another path", {{.Path = "herd/model.vorn", .Declarations = {first, second}}}},
      {"no path", {{.Declarations = {first, second}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(ModelFingerprint(c.documents), fingerprint);
  }
}

TEST_F(ProjectLoadTest, WithoutHerdIsTheEmptyProject) {
  // A neighbour whose name merely begins with "herd" must not count as the project directory.
  Write("herd.txt", "not the project");
  RecordingModules modules;
  const ModuleReader reader = modules.Reader();
  const Expected<Project> project = Load(&reader);
  ASSERT_THAT(project, IsOk());
  EXPECT_THAT(project->ResolvedModels, IsEmpty());
  EXPECT_THAT(project->Files, IsEmpty());
  EXPECT_FALSE(project->Runtime.has_value());
  // A reader was supplied, so an empty record shows that the load returned before the module
  // stage.
  EXPECT_THAT(modules.manifests, IsEmpty());
}

TEST_F(ProjectLoadTest, HerdAndItsViewsMustBeDirectories) {
  struct Case {
    const char* name;
    std::function<void(const ProjectLoadTest&)> make;
    std::string error;
  };
  // Links are refused even when they lead to a directory, because the look-up sees the link
  // itself. The last two rows keep the strict ones honest: an absent and an empty views directory
  // both load.
  const Case cases[] = {
      {"herd a link to a directory",
       [](const ProjectLoadTest& t) {
         t.Dir("real");
         t.Link("herd", "real");
       },
       "herd must be a directory"},
      {"herd a dangling link", [](const ProjectLoadTest& t) { t.Link("herd", "nowhere"); },
       "herd must be a directory"},
      {"herd a file", [](const ProjectLoadTest& t) { t.Write("herd", ""); },
       "herd must be a directory"},
      {"herd/views a file", [](const ProjectLoadTest& t) { t.Write("herd/views", ""); },
       "herd/views must be a directory"},
      {"herd/views a link to a directory",
       [](const ProjectLoadTest& t) {
         t.Dir("herd/real");
         t.Link("herd/views", "real");
       },
       "herd/views must be a directory"},
      {"herd/views a FIFO", [](const ProjectLoadTest& t) { t.Fifo("herd/views"); },
       "herd/views must be a directory"},
      {"no herd/views", [](const ProjectLoadTest& t) { t.Dir("herd"); }, ""},
      {"an empty herd/views", [](const ProjectLoadTest& t) { t.Dir("herd/views"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the root itself with the previous row's entries; it has to exist again before Load
    // opens it.
    std::filesystem::remove_all(Root());
    std::filesystem::create_directories(Root());
    c.make(*this);
    // An empty error text marks a row that has to load.
    if (c.error.empty()) {
      EXPECT_THAT(Load(), IsOk());
    } else {
      EXPECT_THAT(Load(), ErrorIs(c.error));
    }
  }
}

TEST_F(ProjectLoadTest, ReadsTheModuleManifestOnlyWithAModuleReader) {
  // Exactly 524288 bytes, the largest size accepted; the row that appends "x" has 524289 and
  // fails.
  const std::string manifest = Padded("pull --name=m1\n", kMaxModuleManifestBytes);
  struct Case {
    const char* name;
    std::function<void(const ProjectLoadTest&)> make;
    std::string error;
  };
  const Case cases[] = {
      {"a manifest of the largest size",
       [&manifest](const ProjectLoadTest& t) { t.Write("herd/_modules.vorn", manifest); }, ""},
      {"one byte more",
       [&manifest](const ProjectLoadTest& t) { t.Write("herd/_modules.vorn", manifest + "x"); },
       "invalid module manifest"},
      {"a link to a manifest",
       [](const ProjectLoadTest& t) {
         t.Write("herd/real.vorn", "pull --name=m1\n");
         t.Link("herd/_modules.vorn", "real.vorn");
       },
       "invalid module manifest"},
      {"a directory", [](const ProjectLoadTest& t) { t.Dir("herd/_modules.vorn"); },
       "invalid module manifest"},
      {"a FIFO", [](const ProjectLoadTest& t) { t.Fifo("herd/_modules.vorn"); },
       "invalid module manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Root());
    Dir("herd");
    c.make(*this);
    // Without a module reader the manifest is never looked at.
    EXPECT_THAT(Load(), IsOk());
    // A new recorder for each row, so its list holds that row's calls alone.
    RecordingModules modules;
    const ModuleReader reader = modules.Reader();
    if (c.error.empty()) {
      EXPECT_THAT(Load(&reader), IsOk());
      // Compares the whole text, which shows that the manifest reaches the reader once and
      // unaltered.
      EXPECT_THAT(modules.manifests, ElementsAre(manifest));
    } else {
      EXPECT_THAT(Load(&reader), ErrorIs(c.error));
      // A refused manifest must not reach the reader, not even in part.
      EXPECT_THAT(modules.manifests, IsEmpty());
    }
  }
}

TEST_F(ProjectLoadTest, MissingManifestAndReaderErrors) {
  Dir("herd");
  RecordingModules modules;
  const ModuleReader reader = modules.Reader();
  // The reader is present but there is no manifest yet: the load succeeds without calling it.
  EXPECT_THAT(Load(&reader), IsOk());
  EXPECT_THAT(modules.manifests, IsEmpty());
  Write("herd/_modules.vorn", "pull --name=m1\n");
  // Takes effect although the reader already exists, since it refers back to `modules`.
  modules.error = InvalidArgument("module m1: broken");
  // The reader's message comes through without a prefix.
  EXPECT_THAT(Load(&reader), ErrorIs("module m1: broken"));
}

TEST_F(ProjectLoadTest, ShopModelGivesItsFingerprintAndPrefix) {
  Write("herd/_model.vorn", kShopModel);
  const Expected<Project> project = Load();
  ASSERT_THAT(project, IsOk());
  EXPECT_EQ(project->LocalModelFingerprint,
            "2db5701b6ef7518f714b622954db32a85d731d7b5eb7ffb9fe7554ec4b31c3de");
  EXPECT_EQ(project->GoPrefix, "example.com/shop");
  EXPECT_THAT(project->LocalModelPaths, ElementsAre("herd/_model.vorn"));
  // One declaration in one file yields two documents here, yet LocalModelPaths above holds the
  // path once.
  EXPECT_EQ(project->ResolvedModels.size(), 2u);
  EXPECT_FALSE(project->Runtime.has_value());
}

TEST_F(ProjectLoadTest, ModuleDocumentsComeFirstAndLeaveFingerprintAndPrefix) {
  // Two "app" lines with different prefixes show that the last one wins.
  Write("herd/_model.vorn",
        "app --name=shop --go-prefix=example.com/first\n"
        "entity:add --name=product --properties=\"id:id\"\n"
        "app --name=shop --go-prefix=example.com/shop\n");
  Write("herd/_modules.vorn", "pull --name=m1\n");
  // The baseline: the manifest exists, but without a reader no module takes part.
  const Expected<Project> alone = Load();
  ASSERT_THAT(alone, IsOk());
  EXPECT_EQ(alone->GoPrefix, "example.com/shop");
  EXPECT_THAT(alone->ModelNames, ElementsAre("product"));

  RecordingModules modules;
  // The module's own "app" carries a prefix that must not replace the project's. The commands
  // "entity:" and "entity" lie on either side of the 7-byte prefix test: "short" is counted as a
  // model name, "none" is not.
  modules.documents = {
      ModuleDocument("_module_main.vorn", "app", {{"go-prefix", "example.com/module"}}),
      ModuleDocument("_module_main.vorn", "entity:add",
                     {{"name", "widget"}, {"properties", "id:id"}}),
      ModuleDocument("_module_main.vorn", "entity:", {{"name", "short"}}),
      ModuleDocument("_module_main.vorn", "entity", {{"name", "none"}})};
  const ModuleReader reader = modules.Reader();
  const Expected<Project> project = Load(&reader);
  ASSERT_THAT(project, IsOk());
  EXPECT_EQ(project->GoPrefix, "example.com/shop");
  // Module documents are left out of the fingerprint, so adding them must not change it.
  EXPECT_EQ(project->LocalModelFingerprint, alone->LocalModelFingerprint);
  // Module names come first, in the reader's order, followed by the project's own.
  EXPECT_THAT(project->ModelNames, ElementsAre("widget", "short", "product"));
  // The 4 are the own documents: this file has three declarations, and the shop model with one
  // gave two.
  ASSERT_EQ(project->ResolvedModels.size(), modules.documents.size() + 4);
  EXPECT_EQ(project->ResolvedModels.front(), modules.documents.front());
  EXPECT_THAT(project->LocalModelPaths, ElementsAre("herd/_model.vorn"));
  std::vector<std::string> type_names;
  for (const modeldocument::TypeDescription& type : project->Types) {
    if (type.Name.starts_with("entity:")) type_names.push_back(type.Name);
  }
  // The catalogue's order differs from that of ModelNames: product stands before widget although
  // the module comes first. "short" gives no type, as its command is just "entity:".
  EXPECT_THAT(type_names, ElementsAre("entity:product", "entity:widget"));
}

TEST_F(ProjectLoadTest, MethodDefinitionsWithoutViewsMakeAPortableRuntime) {
  Write("herd/_model.vorn",
        "entity:add --name=product --properties=\"id:id\"\n"
        "repository:define --name=products --doc=Products --model=product "
        "--body=\"implementation:use --name=impl --go-package=example.com/products "
        "--go-name=Products\"\n");
  const Expected<Project> project = Load();
  ASSERT_THAT(project, IsOk());
  EXPECT_THAT(project->MethodDeclarations, ::testing::SizeIs(1));
  ASSERT_TRUE(project->Runtime.has_value());
  ASSERT_TRUE(project->Runtime->Portable.has_value());
  EXPECT_TRUE(project->Runtime->Portable->Services.contains("products"));
  // The runtime is built around the portable part alone, so its other members keep their empty
  // defaults.
  EXPECT_THAT(project->Runtime->Types, IsEmpty());
  EXPECT_THAT(project->Runtime->Operations, IsEmpty());

  // The same repository without the entity it names: the text still parses, and the check against
  // the models rejects it.
  Write("herd/_model.vorn",
        "repository:define --name=products --doc=Products --model=product "
        "--body=\"implementation:use --name=impl --go-package=example.com/products "
        "--go-name=Products\"\n");
  EXPECT_THAT(Load(), ErrorIs("repository products: unknown model product"));
  // With a views directory the method declarations join its portable catalogue.
  Write("herd/views/portable.catalog.vorn", "");
  // The file is empty, so the repository can come from the model alone; the views route has to
  // reject it with the same message.
  EXPECT_THAT(Load(), ErrorIs("repository products: unknown model product"));
}

TEST_F(ProjectLoadTest, FoundationSourceMustBeASmallRegularFile) {
  struct Case {
    const char* name;
    std::function<void(const ProjectLoadTest&)> make;
  };
  // The first row is one byte over the limit. The link points to a small regular file, so being a
  // link is the sole reason for its refusal.
  const Case cases[] = {
      {"over 2 MiB",
       [](const ProjectLoadTest& t) {
         t.Write("herd/views/foundation.vorn", Padded("", kMaxFoundationBytes + 1));
       }},
      {"a directory", [](const ProjectLoadTest& t) { t.Dir("herd/views/foundation.vorn"); }},
      {"a link",
       [](const ProjectLoadTest& t) {
         t.Write("herd/views/real.vorn", "");
         t.Link("herd/views/foundation.vorn", "real.vorn");
       }},
      {"a FIFO", [](const ProjectLoadTest& t) { t.Fifo("herd/views/foundation.vorn"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Root());
    Dir("herd/views");
    c.make(*this);
    // No "foundation.vorn: " in front: that prefix belongs to compile failures, and these entries
    // are refused before compiling.
    EXPECT_THAT(Load(), ErrorIs("invalid foundation generation source"));
  }
}

TEST_F(ProjectLoadTest, FoundationFailuresNameTheFile) {
  // Exactly at the limit, so the size test passes and the compiler is reached. The source is one
  // long comment, hence the complaint about a missing declaration.
  Write("herd/views/foundation.vorn", Padded("", kMaxFoundationBytes));
  EXPECT_THAT(Load(), ErrorIs("foundation.vorn: expected one foundation:generate declaration"));
  // Names the live module but no mock module, which is not enough.
  Write("herd/views/foundation.vorn", "foundation:generate --web-module=w\n");
  EXPECT_THAT(Load(),
              ErrorIs("foundation.vorn: foundation requires registered live and mock Web bridges"));
}

TEST_F(ProjectLoadTest, FoundationViewsJoinTheProjectFiles) {
  const std::string shell = "foundation:generate --web-module=w --mock-module=m --shell=true\n";
  Write("herd/views/foundation.vorn", shell);
  const Expected<Project> project = Load();
  ASSERT_THAT(project, IsOk());
  EXPECT_EQ(project->Foundation.WebModule, "w");
  // Without this the loop below would pass on an empty set of views.
  EXPECT_FALSE(project->Foundation.Views.empty());
  EXPECT_THAT(project->Foundation.Sources, ::testing::Contains("herd/views/foundation.vorn"));
  for (const auto& [name, source] : project->Foundation.Views) {
    SCOPED_TRACE(name);
    // Foundation.Views is keyed relative to the views directory, Files relative to the project, so
    // the directory has to be put in front.
    const auto file = project->Files.find("herd/views/" + name);
    ASSERT_NE(file, project->Files.end());
    EXPECT_EQ(file->second.GeneratedFrom, project->Foundation.Sources);
  }
  // The directory holds nothing but foundation.vorn, so the portable catalogue has to come from
  // what was generated.
  ASSERT_TRUE(project->Runtime.has_value());
  EXPECT_TRUE(project->Runtime->Portable.has_value());

  // A comment is part of the source the configuration hash covers.
  Write("herd/views/foundation.vorn", shell + "# the same shell\n");
  const Expected<Project> commented = Load();
  ASSERT_THAT(commented, IsOk());
  EXPECT_NE(commented->Foundation.ConfigHash, project->Foundation.ConfigHash);
  EXPECT_EQ(commented->Files.size(), project->Files.size());
}

TEST_F(ProjectLoadTest, ViewsAreLoadedAndLegacyHierarchiesCheckedWithComponents) {
  Write(
      "herd/views/card.view.vorn",
      LegacyView("card", "component", "node:add --id=t --type=text --parent=r --slot=children\n"));
  Write("herd/views/home.view.vorn",
        LegacyView("home", "mockup",
                   "node:add --id=i --type=instance --parent=r --slot=children\n"
                   "prop:set --node=i --name=component_id --value-json='\"card\"'\n"));
  const Expected<Project> project = Load();
  ASSERT_THAT(project, IsOk());
  // Files iterates in path order, which also fixes the order of the hierarchy checks.
  std::vector<std::string> paths;
  for (const auto& [path, view] : project->Files) paths.push_back(path);
  EXPECT_THAT(paths, ElementsAre("herd/views/card.view.vorn", "herd/views/home.view.vorn"));

  // A component that holds an instance of itself passes its own file's checks and fails once
  // instances are expanded.
  Write("herd/views/card.view.vorn",
        LegacyView("card", "component",
                   "node:add --id=i --type=instance --parent=r --slot=children\n"
                   "prop:set --node=i --name=component_id --value-json='\"card\"'\n"));
  // home.view.vorn is still there and holds the same component. The error names the card because
  // its path is checked first.
  EXPECT_THAT(Load(), ErrorIs("herd/views/card.view.vorn: invalid_hierarchy"));
}

}  // namespace
}  // namespace vorn::viewdocument
