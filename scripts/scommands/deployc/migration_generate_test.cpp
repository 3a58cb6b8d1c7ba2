// db:migration:generate through the terminal with run:docker replaced by a recorder, and its
// address, warning, numbering and writing rules over real files.

#include "scripts/scommands/deployc/migration_generate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/script_scope.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::deployc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

TEST(MigrationWarnings, FlagEachRiskOnce) {
  const std::string kDrop = "DROP operations may remove schema objects or data; review carefully";
  const std::string kType = "column type changes may require a data migration";
  const std::string kIndex =
      "index creation or rebuilding may be expensive; review runtime and locks";
  const std::string kLock = "ACCESS EXCLUSIVE operations can block reads and writes";
  const struct {
    std::string plan;
    std::vector<std::string> want;
  } cases[] = {
      {"drop table t;", {kDrop}},
      {"ALTER TABLE t ALTER COLUMN c TYPE bigint;", {kType}},
      {"CREATE INDEX CONCURRENTLY i ON t (c);", {kIndex}},
      {"LOCK TABLE t IN ACCESS EXCLUSIVE MODE;", {kLock}},
      {"create unique index i on t (c);\ndrop materialized   view v;\n"
       "lock table t in access exclusive mode;",
       {kDrop, kIndex, kLock}},
      {"CREATE TABLE t (dropped int);\nALTER TABLE t ADD COLUMN c int;", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    EXPECT_THAT(MigrationWarnings(c.plan), ElementsAreArray(c.want));
  }
}

TEST(MigrationContainerDSN, LoopbackHostsBecomeTheHostGateway) {
  const struct {
    std::string dsn, want;
  } cases[] = {
      {"postgres://u:p@localhost:5432/a", "postgres://u:p@host.docker.internal:5432/a"},
      {"postgresql://u:p@LocalHost/a?sslmode=disable",
       "postgresql://u:p@host.docker.internal/a?sslmode=disable"},
      {"postgres://u:p@127.0.0.2/b", "postgres://u:p@host.docker.internal/b"},
      {"POSTGRES://u@[::1]:6432/b", "postgres://u@host.docker.internal:6432/b"},
      {"postgres://u:p%40ss@127.0.0.1:5432/a", "postgres://u:p%40ss@host.docker.internal:5432/a"},
      {"postgres://u:p@db.example.com:5432/a", "postgres://u:p@db.example.com:5432/a"},
      {"postgres://u:p@128.0.0.1/a", "postgres://u:p@128.0.0.1/a"},
      {"mysql://u:p@localhost/a", "mysql://u:p@localhost/a"},
      {"host=localhost port=5432 dbname=a", "host=localhost port=5432 dbname=a"},
      {"postgres://u:p@local host/a", "postgres://u:p@local host/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    EXPECT_EQ(MigrationContainerDSN(c.dsn), c.want);
  }
}

TEST(ValidateMigrationOutputDirArgument, RefusesTheRootAndWhatLeavesIt) {
  const struct {
    std::string path, error;
  } cases[] = {
      {"db/migrations", ""},
      {"..migrations", ""},
      {"", "path must be a non-root path relative to the repository"},
      {"/srv/x", "path must be a non-root path relative to the repository"},
      {".", "path must stay inside the repository and cannot be the repository root"},
      {"a/..", "path must stay inside the repository and cannot be the repository root"},
      {"..", "path must stay inside the repository and cannot be the repository root"},
      {"../x", "path must stay inside the repository and cannot be the repository root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.error.empty()) {
      EXPECT_THAT(ValidateMigrationOutputDirArgument(c.path), IsOk());
    } else {
      EXPECT_THAT(ValidateMigrationOutputDirArgument(c.path), ErrorContains(c.error));
    }
  }
}

// A project on the real disk that the process and the terminal work in, and the command
// registered with a stand-in for run:docker that records its line and the addresses it would
// see and writes `plan_` where the line's --stdout-file points.
class MigrationGenerateTest : public terminal::testing::TerminalFixture {
 protected:
  MigrationGenerateTest() {
    previous_ = std::filesystem::current_path().string();
    EXPECT_EQ(::chdir(dir_.c_str()), 0);
    terminal_->SetCommand(
        std::string(MigrationGenerateCommand::kInfo.name),
        std::make_shared<MigrationGenerateCommand>(
            *disk_,
            [this](const Context& ctx, std::span<const std::string> words) -> Status {
              line_.assign(words.begin(), words.end());
              from_ = terminal::LookupEnv(ctx, "VORN_MIGRATION_FROM_DSN");
              to_ = terminal::LookupEnv(ctx, "VORN_MIGRATION_TO_DSN");
              if (before_write_) before_write_();
              if (!run_error_.empty()) return Fail(run_error_);
              for (const std::string& word : line_) {
                if (word.starts_with("--stdout-file=")) {
                  vorn::testing::WriteFile(dir_ + "/" + word.substr(14), plan_);
                }
              }
              return Ok();
            },
            &printed_));
  }
  ~MigrationGenerateTest() override { EXPECT_EQ(::chdir(previous_.c_str()), 0); }

  Status Generate(const std::string& extra = "") {
    return Run("db:migration:generate --out-dir=db/migrations "
               "--from-dsn=postgres://u:p@localhost:5432/a --to-dsn=postgres://u:p@127.0.0.2/b" +
               extra);
  }
  // The names in the project that a run must not leave behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".vorn-migration")) out.push_back(name);
    }
    return out;
  }

  std::string previous_;
  std::ostringstream printed_;
  std::vector<std::string> line_;
  std::optional<std::string> from_, to_;
  std::string plan_ = "\nDROP TABLE t;\n\n";
  std::string run_error_;
  std::function<void()> before_write_;
};

TEST_F(MigrationGenerateTest, WritesTheNextMigration) {
  ASSERT_THAT(Generate(), IsOk());
  EXPECT_EQ(printed_.str(),
            "Generate migration schema plan...\n"
            "WARNING: DROP operations may remove schema objects or data; review carefully\n"
            "Migration written to db/migrations/0001_model_sync.sql.\n");
  EXPECT_EQ(ReadFile("db/migrations/0001_model_sync.sql"),
            "-- Generated by vorn db:migration:generate.\n"
            "-- pg-schema-diff version: v1.0.9\n"
            "-- WARNING: DROP operations may remove schema objects or data; review carefully\n"
            "\n"
            "DROP TABLE t;\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ + "/db/migrations/0001_model_sync.sql").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(from_, "postgres://u:p@host.docker.internal:5432/a");
  EXPECT_EQ(to_, "postgres://u:p@host.docker.internal/b");
  ASSERT_EQ(line_.size(), 9u);
  const std::string work = line_[4].substr(std::string("--mount=").size());
  EXPECT_TRUE(work.starts_with(".vorn-migration-generate-")) << work;
  EXPECT_THAT(line_, ElementsAre("run:docker", "--image=golang:1.26.5", "--interactive=false",
                                 "--timeout=10m", "--mount=" + work,
                                 "--stdout-file=" + work + "/migration-plan.sql",
                                 "--env-pass=VORN_MIGRATION_FROM_DSN",
                                 "--env-pass=VORN_MIGRATION_TO_DSN",
                                 "--body=exec go run "
                                 "github.com/stripe/pg-schema-diff/cmd/pg-schema-diff@v1.0.9 plan "
                                 "--from-dsn \"$VORN_MIGRATION_FROM_DSN\" --to-dsn "
                                 "\"$VORN_MIGRATION_TO_DSN\" --temp-db-dsn "
                                 "\"$VORN_MIGRATION_FROM_DSN\" --include-schema public "
                                 "--output-format sql \"$@\""));
  EXPECT_THAT(Leftovers(), IsEmpty());

  ASSERT_THAT(Generate(" --disable-plan-validation"), IsOk());
  EXPECT_THAT(std::vector<std::string>(line_.end() - 2, line_.end()),
              ElementsAre("--", "--disable-plan-validation"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/db/migrations/0002_model_sync.sql"));
}

TEST_F(MigrationGenerateTest, NumbersAfterTheHighestMigration) {
  WriteFile("db/migrations/0001_init.sql", "");
  WriteFile("db/migrations/0003_users.sql", "");
  std::filesystem::create_directories(dir_ + "/db/migrations/0007_old.sql");
  WriteFile("db/migrations/12345_x.sql", "");
  WriteFile("db/migrations/0009_x.SQL", "");
  WriteFile("db/migrations/0002.sql", "");
  const std::string migrations = dir_ + "/db/migrations";
  EXPECT_THAT(NextMigrationPath(*disk_, migrations), HasValue(migrations + "/0004_model_sync.sql"));
  // A name that is taken, also by a dangling link, is skipped.
  std::filesystem::create_symlink("nowhere", migrations + "/0004_model_sync.sql");
  WriteFile("db/migrations/0005_model_sync.sql", "");
  EXPECT_THAT(NextMigrationPath(*disk_, migrations), HasValue(migrations + "/0006_model_sync.sql"));
  EXPECT_THAT(NextMigrationPath(*disk_, dir_ + "/none"), HasValue(dir_ + "/none/0001_model_sync.sql"));
  WriteFile("db/migrations/9999_last.sql", "");
  EXPECT_THAT(NextMigrationPath(*disk_, migrations),
              ErrorContains("no unused four-digit migration number remains in \"" + migrations +
                            "\""));
  EXPECT_THAT(Generate(), ErrorContains("no unused four-digit migration number remains in"));
  EXPECT_THAT(Leftovers(), IsEmpty());
}

TEST_F(MigrationGenerateTest, NeverReplacesAMigration) {
  // As when a file appears at the numbered path between the numbering and the write.
  const std::string target = dir_ + "/db/migrations/0001_model_sync.sql";
  EXPECT_THAT(WriteMigrationFile(*disk_, target, "first\n"), IsOk());
  EXPECT_THAT(WriteMigrationFile(*disk_, target, "second\n"),
              ErrorContains("migration output \"" + target + "\" already exists"));
  EXPECT_EQ(ReadFile("db/migrations/0001_model_sync.sql"), "first\n");
  EXPECT_THAT(Leftovers(), IsEmpty());
}

TEST_F(MigrationGenerateTest, AnEmptyPlanWritesNothing) {
  plan_ = " \n\t\n";
  ASSERT_THAT(Generate(), IsOk());
  EXPECT_EQ(printed_.str(),
            "Generate migration schema plan...\n"
            "No public schema differences found; migration was not created.\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/db"));
  EXPECT_THAT(Leftovers(), IsEmpty());
}

TEST_F(MigrationGenerateTest, FailuresLeaveNothingBehind) {
  run_error_ = "command docker run failed: exit status 1";
  EXPECT_THAT(Generate(),
              ErrorContains("generate migration schema plan: command docker run failed"));
  EXPECT_THAT(Leftovers(), IsEmpty());
  run_error_.clear();
  // The plan file never written: the container printed nothing it could keep.
  plan_.clear();
  before_write_ = [this] { line_.clear(); };
  EXPECT_THAT(Generate(), ErrorContains("read generated schema plan: "));
  EXPECT_THAT(Leftovers(), IsEmpty());
}

TEST_F(MigrationGenerateTest, BadInput) {
  std::filesystem::create_directories(dir_ + "/../outside-" + std::to_string(::getpid()));
  const std::string outside = std::filesystem::canonical(dir_ + "/..").string() + "/outside-" +
                              std::to_string(::getpid());
  std::filesystem::create_directory_symlink(outside, dir_ + "/out");
  const struct {
    std::string args, error;
  } cases[] = {
      {"--from-dsn=a --to-dsn=b", "--out-dir is required"},
      {"--out-dir=m --to-dsn=b", "--from-dsn is required"},
      {"--out-dir=m --from-dsn=a", "--to-dsn is required"},
      {"--out-dir=. --from-dsn=a --to-dsn=b",
       "--out-dir: path must stay inside the repository and cannot be the repository root"},
      {"--out-dir=.. --from-dsn=a --to-dsn=b",
       "--out-dir: path must stay inside the repository and cannot be the repository root"},
      {"--out-dir=../x --from-dsn=a --to-dsn=b",
       "--out-dir: path must stay inside the repository and cannot be the repository root"},
      {"--out-dir=/srv/x --from-dsn=a --to-dsn=b",
       "--out-dir: path must be a non-root path relative to the repository"},
      {"--out-dir=out/m --from-dsn=a --to-dsn=b",
       "--out-dir: path escapes the repository through a symlink"},
      {"--out-dir=m --from-dsn=a --to-dsn=b x y", "unexpected arguments: x y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_THAT(Run("db:migration:generate " + c.args), ErrorContains(c.error));
  }
  EXPECT_THAT(line_, IsEmpty());
  std::filesystem::remove_all(outside);
}

TEST_F(MigrationGenerateTest, WithoutATerminalItRefuses) {
  const MigrationGenerateCommand command(*disk_, nullptr, nullptr);
  terminal_->SetCommand("gen2", std::make_shared<MigrationGenerateCommand>(command));
  EXPECT_THAT(Run("gen2 --out-dir=m --from-dsn=a --to-dsn=b"),
              ErrorContains("migration generator requires the Vorn terminal"));
}

}  // namespace
}  // namespace vorn::deployc
