// One table for the confinement walk, run against the real disk over a temporary directory and
// against FakeFileSystem("/") holding the same tree, links included.

#include "platform/fs/confine.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/confined/errors.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::fs {
namespace {

using ::vorn::testing::IsOk;
using ::vorn::testing::ScopedTempDir;
using Links = ConfineRules::Links;

enum class Kind { kReal, kFake };

// The same tree below base() for both kinds:
//   real/root/dir/file.txt            the root, also reached through root_link -> real/root
//   real/root/to_dir -> dir           a link that stays inside
//   real/root/out -> ../../outside    a relative link out
//   real/root/abs_out -> <base>/outside
//   outside/back -> <base>/real/root/dir: abs_out/back leaves through one link and comes back
//                                     in through another
//   real/root/loop -> loop
//   real/root/dir/self -> .            a link inside, met from a root below root_link
//   outside/secret
class ConfineTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kFake) {
      auto fake = std::make_unique<FakeFileSystem>("/");
      base_ = "/base";
      fake_ = fake.get();
      disk_ = std::move(fake);
      fake_->AddFile("base/real/root/dir/file.txt", "x");
      fake_->AddFile("base/outside/secret", "s");
    } else {
      temp_.emplace("vorn-confine");
      base_ = temp_->path();
      vorn::testing::WriteFile(base_ + "/real/root/dir/file.txt", "x");
      vorn::testing::WriteFile(base_ + "/outside/secret", "s");
      Expected<std::unique_ptr<ConfinedFileSystem>> disk = ConfinedFileSystem::Open("/");
      ASSERT_THAT(disk, IsOk());
      disk_ = std::move(*disk);
    }
    Link("root_link", "real/root");
    Link("real/root/to_dir", "dir");
    Link("real/root/out", "../../outside");
    Link("real/root/abs_out", base_ + "/outside");
    Link("outside/back", base_ + "/real/root/dir");
    Link("real/root/loop", "loop");
    Link("real/root/dir/self", ".");
  }

  void Link(const std::string& name, const std::string& target) {
    if (fake_ != nullptr) {
      fake_->AddSymlink(base_.substr(1) + "/" + name, target);
      return;
    }
    ASSERT_EQ(::symlink(target.c_str(), (base_ + "/" + name).c_str()), 0) << name;
  }

  // "@" in a wanted text stands for base().
  std::string Expand(std::string text) const {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
      text.replace(at, 1, base_);
      at += base_.size();
    }
    return text;
  }

  std::optional<ScopedTempDir> temp_;
  std::string base_;
  std::unique_ptr<FileSystem> disk_;
  FakeFileSystem* fake_ = nullptr;
};

// The rule sets the callers use.
const ConfineRules kDefault{};
const ConfineRules kLexical{.lexical = true};
const ConfineRules kByDirectory{.final_by_directory = true};
const ConfineRules kNotFoundIsMissing{.missing = Missing::kNotFound};
const ConfineRules kEachLinkGiven{
    .links = Links::kEachLink, .root_not_link = true, .links_against_given = true};
const ConfineRules kEachLinkReal{
    .links = Links::kEachLink, .root_not_link = true, .missing = Missing::kNotFound};
const ConfineRules kExistingTarget{.links = Links::kExistingTarget};
const ConfineRules kMustExist{.lexical = true, .must_exist = true};

TEST_P(ConfineTest, Table) {
  const std::string outside = ": path is outside the allowed directory";
  const struct {
    const char* name;
    std::string root;  // below base()
    std::string path;
    const ConfineRules& rules;
    std::string want;                   // the result, or the error's message ("@" is base())
    std::optional<ConfineCause> cause;  // for errors: the detail, if any
    bool fails = false;
  } kCases[] = {
      // Resolved: where the path leads, missing elements kept.
      {"inside", "/real/root", "dir/file.txt", kDefault, "@/real/root/dir/file.txt"},
      {"root itself", "/real/root", "", kDefault, "@/real/root"},
      {"link inside", "/real/root", "to_dir/new/x", kDefault, "@/real/root/dir/new/x"},
      {"linked root", "/root_link", "to_dir/file.txt", kDefault, "@/real/root/dir/file.txt"},
      {"absolute inside", "/real/root", "@/root_link/dir", kDefault, "@/real/root/dir"},
      {"out and back", "/real/root", "abs_out/back/file.txt", kDefault,
       "@/real/root/dir/file.txt"},
      {"climbs to the real root", "/root_link", "../real/root/dir", kDefault,
       "@/real/root/dir"},
      {"climbs", "/real/root", "../x", kDefault, "\"@/real/x\"" + outside,
       ConfineCause::kClimbsOut, true},
      {"absolute outside", "/real/root", "@/outside/secret", kDefault,
       "\"@/outside/secret\"" + outside, ConfineCause::kClimbsOut, true},
      {"relative link out", "/real/root", "out/not/yet", kDefault,
       "\"@/real/root/out/not/yet\"" + outside, ConfineCause::kLeavesThroughLink, true},
      {"absolute link out", "/real/root", "abs_out/secret", kDefault,
       "\"@/real/root/abs_out/secret\"" + outside, ConfineCause::kLeavesThroughLink, true},
      {"loop", "/real/root", "loop/x", kDefault,
       "lstat @/real/root/loop/x: too many levels of symbolic links",
       ConfineCause::kTooManyLinks, true},
      {"below a file", "/real/root", "dir/file.txt/x", kDefault,
       "lstat @/real/root/dir/file.txt/x: not a directory", std::nullopt, true},
      // A lexical climb refused before any lookup.
      {"lexical climb", "/root_link", "../real/root/dir", kLexical,
       "\"@/real/root/dir\"" + outside, ConfineCause::kClimbsOut, true},
      {"lexical inside", "/root_link", "to_dir", kLexical, "@/real/root/dir"},
      // Named by the directory: a final element that is no link is not opened, and a
      // lookup failure at it counts as "not a link".
      {"by directory", "/real/root", "to_dir/file.txt", kByDirectory,
       "@/real/root/dir/file.txt"},
      {"by directory, final link", "/real/root", "to_dir", kByDirectory, "@/real/root/dir"},
      {"by directory, below a file", "/real/root", "dir/file.txt/x", kByDirectory,
       "@/real/root/dir/file.txt/x"},
      {"by directory, link out", "/real/root", "out", kByDirectory,
       "\"@/real/root/out\"" + outside, ConfineCause::kLeavesThroughLink, true},
      // "Not a directory" ends the existing part as a missing element does.
      {"not found is missing", "/real/root", "dir/file.txt/x", kNotFoundIsMissing,
       "@/real/root/dir/file.txt/x"},
      // Each link judged where it leads; the path comes back unresolved.
      {"each link inside", "/real/root", "to_dir/new", kEachLinkReal, "@/real/root/to_dir/new"},
      {"each link, out and back", "/real/root", "abs_out/back/file.txt", kEachLinkReal,
       "\"@/real/root/abs_out/back/file.txt\"" + outside, ConfineCause::kLeavesThroughLink,
       true},
      {"each link, climbs", "/real/root", "dir/../../x", kEachLinkReal,
       "\"@/real/x\"" + outside, ConfineCause::kClimbsOut, true},
      {"each link, root is a link", "/root_link", "x", kEachLinkReal,
       "\"@/root_link\"" + outside, ConfineCause::kRootIsLink, true},
      {"each link, root missing", "/real/root/none", "x", kEachLinkReal,
       "@/real/root/none/x"},
      {"each link, below a file", "/real/root", "dir/file.txt/x", kEachLinkReal,
       "@/real/root/dir/file.txt/x"},
      {"each link (given), below a file", "/real/root", "dir/file.txt/x", kEachLinkGiven,
       "lstat @/real/root/dir/file.txt/x: not a directory", std::nullopt, true},
      {"each link (given), link inside", "/real/root", "to_dir/x", kEachLinkGiven,
       "@/real/root/to_dir/x"},
      // Below a linked directory, a link inside resolves outside the root as given.
      {"each link (given), root below a link", "/root_link/dir", "self/x", kEachLinkGiven,
       "\"@/root_link/dir/self/x\"" + outside, ConfineCause::kLeavesThroughLink, true},
      {"each link (real), root below a link", "/root_link/dir", "self/x", kEachLinkReal,
       "@/root_link/dir/self/x"},
      {"each link, loop", "/real/root", "loop", kEachLinkReal,
       "lstat @/real/root/loop: too many levels of symbolic links",
       ConfineCause::kTooManyLinks, true},
      // The whole path must exist.
      {"must exist", "/real/root", "to_dir", kMustExist, "@/real/root/dir"},
      {"must exist, missing", "/real/root", "to_dir/none", kMustExist,
       "lstat @/real/root/to_dir/none: no such file or directory", std::nullopt, true},
      {"must exist, link out", "/real/root", "out", kMustExist, "\"@/real/root/out\"" + outside,
       ConfineCause::kLeavesThroughLink, true},
      // Only an existing target judged.
      {"existing inside", "/real/root", "to_dir/file.txt", kExistingTarget,
       "@/real/root/to_dir/file.txt"},
      {"missing through a link out", "/real/root", "out/none", kExistingTarget,
       "@/real/root/out/none"},
      {"existing through a link out", "/real/root", "out/secret", kExistingTarget,
       "\"@/real/root/out/secret\"" + outside, ConfineCause::kLeavesThroughLink, true},
      {"existing, climbs", "/real/root", "..", kExistingTarget, "\"@/real\"" + outside,
       ConfineCause::kClimbsOut, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Expected<ConfinedRoot> root =
        c.rules.links == Links::kResolve ? ConfinedRoot::Resolve(*disk_, base_ + c.root)
        : c.rules.links_against_given    ? ConfinedRoot::AsGiven(base_ + c.root)
                                         : ConfinedRoot::ResolveExisting(*disk_, base_ + c.root);
    ASSERT_THAT(root, IsOk());
    const Expected<std::string> got = Confine(*disk_, *root, Expand(c.path), c.rules);
    if (!c.fails) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, Expand(c.want));
      continue;
    }
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message(), Expand(c.want));
    const ConfineDetail* detail = got.error().As<ConfineDetail>();
    if (!c.cause) {
      EXPECT_EQ(detail, nullptr);
      continue;
    }
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->cause, *c.cause);
    EXPECT_EQ(got.error().Is(confined::ErrPathOutside()), *c.cause != ConfineCause::kTooManyLinks);
  }
}

TEST_P(ConfineTest, RootsAreResolvedOnce) {
  Expected<ConfinedRoot> linked = ConfinedRoot::Resolve(*disk_, base_ + "/root_link/");
  ASSERT_THAT(linked, IsOk());
  EXPECT_EQ(linked->given(), base_ + "/root_link");
  EXPECT_EQ(linked->real(), base_ + "/real/root");
  const Expected<ConfinedRoot> missing = ConfinedRoot::Resolve(*disk_, base_ + "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "lstat " + base_ + "/none: no such file or directory");
  Expected<ConfinedRoot> not_yet = ConfinedRoot::ResolveExisting(*disk_, base_ + "/root_link/a/b");
  ASSERT_THAT(not_yet, IsOk());
  EXPECT_EQ(not_yet->real(), base_ + "/real/root/a/b");
  Expected<ConfinedRoot> below_file =
      ConfinedRoot::ResolveExisting(*disk_, base_ + "/real/root/dir/file.txt/x");
  ASSERT_THAT(below_file, IsOk());
  EXPECT_EQ(below_file->real(), below_file->given());
  EXPECT_TRUE(ClimbsOut("a/../../x"));
  EXPECT_TRUE(ClimbsOut(".."));
  EXPECT_FALSE(ClimbsOut("..a/b"));
  EXPECT_FALSE(ClimbsOut("a/.."));
}

// A file renamed over the target again and again while it is judged: named by its directory,
// the target is found every time, at its own name.
TEST_P(ConfineTest, TargetReplacedWhileJudged) {
  Expected<ConfinedRoot> root = ConfinedRoot::Resolve(*disk_, base_ + "/root_link");
  ASSERT_THAT(root, IsOk());
  std::atomic<int> writes = 0;
  std::jthread writer([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (fake_ != nullptr) {
        IgnoreError(fake_->WriteFile(base_.substr(1) + "/real/root/dir/file.txt", "y", 0644),
                    "the test only needs the file replaced");
      } else {
        const std::string fresh = base_ + "/real/root/dir/.fresh";
        vorn::testing::WriteFile(fresh, "y");
        ::rename(fresh.c_str(), (base_ + "/real/root/dir/file.txt").c_str());
      }
      ++writes;
    }
  });
  for (int i = 0; i < 300 || writes.load() < 10; ++i) {
    const Expected<std::string> got = Confine(*disk_, *root, "to_dir/file.txt", kByDirectory);
    ASSERT_THAT(got, IsOk()) << "run " << i;
    ASSERT_EQ(*got, base_ + "/real/root/dir/file.txt");
  }
}

// ReadConfined reads what stays inside, through links inside too, and refuses the rest with
// Confine's refusal, never the outside file's bytes.
TEST_P(ConfineTest, ReadConfined) {
  Link("real/root/dir/dangling", "none");
  Expected<ConfinedRoot> root = ConfinedRoot::Resolve(*disk_, base_ + "/root_link");
  ASSERT_THAT(root, IsOk());
  const struct {
    std::string path;
    std::string want;  // the content, or the error's message (Expand)
    bool refused = false;
  } cases[] = {
      {"dir/file.txt", "x"},
      {"to_dir/file.txt", "x"},
      {base_ + "/root_link/dir/file.txt", "x"},
      {"out/secret", "\"@/root_link/out/secret\": path is outside the allowed directory", true},
      {"abs_out/secret", "\"@/root_link/abs_out/secret\": path is outside the allowed directory",
       true},
      {"../outside/secret",
       "\"@/outside/secret\": path is outside the allowed directory", true},
      {"dir/none.txt", "open @/real/root/dir/none.txt: no such file or directory"},
      {"dir/dangling", "open @/real/root/dir/dangling: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Expected<std::string> got = ReadConfined(*disk_, *root, c.path, 100);
    if (c.want == "x") {
      EXPECT_THAT(got, ::vorn::testing::HasValue(std::string("x")));
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), Expand(c.want));
    EXPECT_EQ(got.error().As<ConfineDetail>() != nullptr, c.refused);
    EXPECT_EQ(got.error().Is(confined::ErrPathOutside()), c.refused);
    if (!c.refused) {
      EXPECT_EQ(got.error().code(), ErrorCode::kNotFound);
    }
  }
}

// "d" is swapped, atomically, between a directory inside and a link to the outside directory,
// which alone holds "secret": every answer is a path inside (the directory under either of
// its names) or a refusal, never the file outside.
// The fake has no atomic exchange of two names: this one runs on the real disk only.
class ConfineOnDisk : public ConfineTest {};

TEST_P(ConfineOnDisk, DirectorySwappedForALinkOut) {
  const std::string root_dir = base_ + "/real/root";
  std::filesystem::create_directories(root_dir + "/d");
  ASSERT_EQ(::symlink((base_ + "/outside").c_str(), (root_dir + "/other").c_str()), 0);
  Expected<ConfinedRoot> root = ConfinedRoot::Resolve(*disk_, root_dir);
  ASSERT_THAT(root, IsOk());
  std::jthread swapper([&](std::stop_token stop) {
    const std::string d = root_dir + "/d";
    const std::string other = root_dir + "/other";
    while (!stop.stop_requested()) {
      ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    }
  });
  int refused = 0;
  int inside = 0;
  for (int i = 0; i < 2000 && (i < 300 || refused == 0 || inside == 0); ++i) {
    const Expected<std::string> got = Confine(*disk_, *root, "d/secret");
    if (got) {
      ASSERT_THAT(*got, ::testing::StartsWith(root_dir + "/")) << "run " << i;
      ++inside;
    } else if (got.error().As<ConfineDetail>() != nullptr) {
      ++refused;
    } else {
      // Half-way through an exchange the name may be missing for a moment.
      ASSERT_EQ(got.error().code(), ErrorCode::kNotFound) << got.error().message();
    }
  }
  EXPECT_GT(refused + inside, 0);
}

// A final name swapped between a file inside and a link to the outside secret: the read gives
// the file inside or fails, never the secret.
TEST_P(ConfineOnDisk, ReadConfinedFileSwappedForALinkOut) {
  const std::string root_dir = base_ + "/real/root";
  vorn::testing::WriteFile(root_dir + "/f", "inside");
  ASSERT_EQ(::symlink((base_ + "/outside/secret").c_str(), (root_dir + "/g").c_str()), 0);
  Expected<ConfinedRoot> root = ConfinedRoot::Resolve(*disk_, root_dir);
  ASSERT_THAT(root, IsOk());
  std::jthread swapper([&](std::stop_token stop) {
    const std::string f = root_dir + "/f";
    const std::string g = root_dir + "/g";
    while (!stop.stop_requested()) {
      ::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, g.c_str(), RENAME_EXCHANGE);
    }
  });
  int read = 0;
  for (int i = 0; i < 2000 && (i < 300 || read == 0); ++i) {
    const Expected<std::string> got = ReadConfined(*disk_, *root, "f", 100);
    if (got) {
      ASSERT_EQ(*got, "inside") << "run " << i;
      ++read;
    }
  }
  EXPECT_GT(read, 0);
}

INSTANTIATE_TEST_SUITE_P(RealAndFake, ConfineTest, ::testing::Values(Kind::kReal, Kind::kFake),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kReal ? "Real" : "Fake";
                         });

INSTANTIATE_TEST_SUITE_P(Real, ConfineOnDisk, ::testing::Values(Kind::kReal));

}  // namespace
}  // namespace vorn::fs
