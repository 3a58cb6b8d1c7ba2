// The fixture projects under testdata/: each loads through Provider::Get with its directory as
// the working directory; its dump equals want.json, or its error equals want.err with the
// fixture's absolute path written "$ROOT".

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/strings.h"
#include "scripts/modeldocument/document.h"
#include "scripts/sservices/smodel/provider.h"
#include "scripts/sservices/smodel/testing/dump_model.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"

namespace vorn::smodel {
namespace {

TEST(FixtureTest, EveryFixtureLoadsAsReviewed) {
  const std::filesystem::path testdata = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  std::vector<std::filesystem::path> cases;
  for (const auto& entry : std::filesystem::directory_iterator(testdata)) {
    if (entry.is_directory()) cases.push_back(entry.path());
  }
  // Directory iteration has no set order, so the paths are sorted to make runs and their failure
  // traces come in the same order.
  std::sort(cases.begin(), cases.end());
  // The lower bound keeps the test from passing with nothing checked, as the loop below would do
  // over an almost empty testdata.
  ASSERT_GE(cases.size(), 8u);
  for (const std::filesystem::path& dir : cases) {
    SCOPED_TRACE(dir.filename().string());
    // The same canonical text serves as working directory and as the string replaced in the error
    // below. If the two were spelled differently, the checkout's own path could stay in the
    // message and want.err would match on one machine only.
    const std::string root = std::filesystem::canonical(dir).string();
    const Context ctx = terminal::WithWorkingDirectory(terminal::testing::RealDiskContext(), root);
    // A provider per fixture, so no model or failure carries over from the previous directory.
    Provider provider;
    Expected<appdef::Model> model = provider.Get(ctx);
    // The presence of want.err alone makes a fixture a failing one. With neither file present the
    // fixture is taken as one that loads and is held against want.json.
    if (std::filesystem::exists(dir / "want.err")) {
      ASSERT_FALSE(model.has_value()) << "loaded, want an error";
      const std::string got = gosem::ReplaceAll(model.error().message(), root, "$ROOT") + "\n";
      vorn::testing::ExpectGolden(dir, "want.err", got);
      // A failed load must also leave the provider uninitialized, not just return an error.
      EXPECT_FALSE(provider.Initialized());
      continue;
    }
    ASSERT_TRUE(model.has_value()) << model.error().message();
    Expected<std::string> dump = testing::DumpModel(*model);
    ASSERT_TRUE(dump.has_value()) << dump.error().message();
    vorn::testing::ExpectGolden(dir, "want.json", *dump);
  }
}

// Every fixture that loads and includes no other file, its model file read as a document and
// replayed: the same model but for the version, which only the file load reads.
TEST(FixtureTest, ReplayedDocumentsGiveTheLoadedModel) {
  const std::filesystem::path testdata = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testdata)) {
    const std::filesystem::path dir = entry.path();
    if (!entry.is_directory() || !std::filesystem::exists(dir / "want.json")) continue;
    const std::string text = vorn::testing::ReadFile(dir / "herd" / "_model.vorn");
    // This is a plain text search, so a mention of either statement anywhere in the file, even in
    // a comment, leaves the fixture out of the replay.
    if (text.find("include:model") != std::string::npos ||
        text.find("run:script") != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(dir.filename().string());
    const std::string root = std::filesystem::canonical(dir).string();
    Provider provider;
    Expected<appdef::Model> loaded = provider.Get(
        terminal::WithWorkingDirectory(terminal::testing::RealDiskContext(), root));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    loaded->AppDef.Version.clear();
    Expected<modeldocument::Document> document = modeldocument::Parse(Context::Background(), text);
    ASSERT_TRUE(document.has_value()) << document.error().message();
    const std::vector<modeldocument::Document> documents = {*document};
    Expected<appdef::Model> replay = ParseDeclarations(Context::Background(), documents);
    ASSERT_TRUE(replay.has_value()) << replay.error().message();
    Expected<std::string> want = testing::DumpModel(*loaded);
    Expected<std::string> got = testing::DumpModel(*replay);
    ASSERT_TRUE(want.has_value() && got.has_value());
    EXPECT_EQ(*got, *want);
    ++replayed;
  }
  // Without this floor the filters above could skip each fixture and the test would still pass.
  EXPECT_GE(replayed, 4);
}

}  // namespace
}  // namespace vorn::smodel
