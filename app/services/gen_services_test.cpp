#include "app/services/gen_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/config/config_provider.h"
#include "app/services/models/models_provider.h"
#include "app/services/session_context.h"
#include "testing/expected_matchers.h"

namespace vorn::services {
namespace {

using ::testing::ElementsAre;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// A service that records its start-up calls in a shared log and fails or raises on request.
template <class Interface>
class FakeService : public Interface {
 public:
  FakeService(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  Status Init(Services& s) override {
    log_->push_back("init " + name_);
    services_ = &s;
    return Step(init_);
  }
  Status AfterInit() override {
    log_->push_back("after " + name_);
    return Step(after_);
  }
  std::string_view TypeName() const override { return name_; }

  enum class Outcome { kOk, kFail, kRaiseText, kRaiseError };
  Outcome init_ = Outcome::kOk;
  Outcome after_ = Outcome::kOk;
  Services* services_ = nullptr;

 private:
  Status Step(Outcome o) {
    switch (o) {
      case Outcome::kOk: return Ok();
      case Outcome::kFail: return Fail(cause());
      case Outcome::kRaiseText: throw Panic("boom");
      case Outcome::kRaiseError: throw Panic(cause());
    }
    return Ok();
  }
  static const Error& cause() {
    static const Error e("x");
    return e;
  }
  std::string name_;
  std::vector<std::string>* log_;
};

class FakeIAM : public FakeService<IAM> {
 public:
  using FakeService::FakeService;
  IAMSessions& Sessions() override { std::abort(); }
  IAMUsers& Users() override { std::abort(); }
  IAMWeb& Web() override { std::abort(); }
};

class FakeDB : public FakeService<PGDB>, public Closer {
 public:
  using FakeService::FakeService;
  Expected<pg::Conn> Acquire(const Context&) override { return Fail("no"); }
  Status Conn(const Context&, PGROCallback) override { return Ok(); }
  Status Query(const Context&, PGQueryCallback, std::string_view, std::span<const sql::Value>) override { return Ok(); }
  Status QueryRow(const Context&, PGQueryRowCallback, std::string_view, std::span<const sql::Value>) override { return Ok(); }
  Status Tx(const Context&, PGTXCallback) override { return Ok(); }
  void Close() override { ++closed; }
  int closed = 0;
};

// A database without a close operation.
class PlainDB : public FakeService<PGDB> {
 public:
  using FakeService::FakeService;
  Expected<pg::Conn> Acquire(const Context&) override { return Fail("no"); }
  Status Conn(const Context&, PGROCallback) override { return Ok(); }
  Status Query(const Context&, PGQueryCallback, std::string_view, std::span<const sql::Value>) override { return Ok(); }
  Status QueryRow(const Context&, PGQueryRowCallback, std::string_view, std::span<const sql::Value>) override { return Ok(); }
  Status Tx(const Context&, PGTXCallback) override { return Ok(); }
};

struct Fixture {
  std::vector<std::string> log;
  FakeIAM iam{"*iam.Service", &log};
  config::ConfigProvider config{core::Config{}};
  FakeDB db{"*db.PGDB", &log};
  models::ModelsProvider models;
  CoreInstances instances() { return {.IAM = &iam, .Config = &config, .DB = &db, .Models = &models}; }
};

TEST(NewGenServices, RequiredInstancesInOrder) {
  Fixture f;
  struct Case {
    CoreInstances in;
    std::string want;
  };
  const Case cases[] = {
      {{}, "IAM is required"},
      {{.IAM = &f.iam, .DB = &f.db}, "Config is required"},
      {{.IAM = &f.iam, .Config = &f.config, .Models = &f.models}, "DB is required"},
      {{.IAM = &f.iam, .Config = &f.config, .DB = &f.db}, "Models is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_THAT(NewGenServices(c.in), ErrorIs(c.want));
  }
  EXPECT_TRUE(f.log.empty());
}

TEST(NewGenServices, TwoPassesInOrder) {
  Fixture f;
  auto container = NewGenServices(f.instances());
  ASSERT_THAT(container, IsOk());
  EXPECT_THAT(f.log, ElementsAre("init *iam.Service", "init *db.PGDB", "after *iam.Service",
                                 "after *db.PGDB"));
  GenServices& c = **container;
  EXPECT_EQ(f.iam.services_, &c);
  EXPECT_EQ(f.models.services(), &c);
  const std::vector<Service*> all = c.All();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0], c.Actions());
  EXPECT_EQ(all[1], &f.iam);
  EXPECT_EQ(all[2], &f.config);
  EXPECT_EQ(all[3], &f.db);
  EXPECT_EQ(all[4], &f.models);
  EXPECT_EQ(all[5], nullptr);
  EXPECT_EQ(all[6], nullptr);
  EXPECT_EQ(c.Layout(), nullptr);
  EXPECT_EQ(f.db.closed, 0);
  EXPECT_THAT(c.Close(), IsOk());
  EXPECT_EQ(f.db.closed, 1);
}

TEST(NewGenServices, FailuresNameTheServiceAndCloseTheContainer) {
  using Outcome = FakeDB::Outcome;
  struct Case {
    bool in_init;
    Outcome outcome;
    std::string want;
  };
  const Case cases[] = {
      {false, Outcome::kRaiseText, "after initialize *db.PGDB: panic: boom"},
      {false, Outcome::kFail, "after initialize *db.PGDB: x"},
      {true, Outcome::kFail, "initialize *db.PGDB: x"},
      {true, Outcome::kRaiseError, "initialize *db.PGDB: panic: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Fixture f;
    (c.in_init ? f.db.init_ : f.db.after_) = c.outcome;
    auto container = NewGenServices(f.instances());
    ASSERT_THAT(container, ErrorIs(c.want));
    EXPECT_EQ(f.db.closed, 1);
    if (c.outcome == Outcome::kFail || c.outcome == Outcome::kRaiseError) {
      EXPECT_EQ(container.error().causes().size(), 1u);
      EXPECT_TRUE(container.error().causes()[0].message().ends_with("x"));
    }
    if (c.in_init) {
      EXPECT_THAT(f.log, ElementsAre("init *iam.Service", "init *db.PGDB"));
    }
  }
}

TEST(GenServices, CloseWithoutCloseOperations) {
  std::vector<std::string> log;
  FakeIAM iam{"*iam.Service", &log};
  config::ConfigProvider config{core::Config{}};
  PlainDB db{"*db.PGDB", &log};
  models::ModelsProvider models;
  auto container = NewGenServices({.IAM = &iam, .Config = &config, .DB = &db, .Models = &models});
  ASSERT_THAT(container, IsOk());
  EXPECT_THAT((*container)->Close(), IsOk());
  EXPECT_THAT((*container)->Close(), IsOk());
}

TEST(ActionService, RegisterAndRun) {
  ActionService actions;
  EXPECT_THAT(actions.Register("", [](const Context&) { return Ok(); }),
              ErrorIs("action name is required"));
  EXPECT_THAT(actions.Register(" a\"", nullptr), ErrorIs("action \" a\\\"\" handler is nil"));
  EXPECT_THAT(actions.Run(Context::Background(), "nobody"), IsOk());

  std::vector<std::string> ran;
  const Error x("x");
  ASSERT_THAT(actions.Register("a", [&](const Context&) -> Status {
    ran.push_back("first");
    return Fail(x);
  }), IsOk());
  ASSERT_THAT(actions.Register("a", [&](const Context&) -> Status {
    ran.push_back("second");
    return Ok();
  }), IsOk());
  const Status run = actions.Run(Context::Background(), "a");
  ASSERT_THAT(run, ErrorIs("action \"a\": x"));
  EXPECT_TRUE(run.error().Is(x));
  EXPECT_THAT(ran, ElementsAre("first"));

  // Handlers run outside the lock: one may register and run others.
  ASSERT_THAT(actions.Register("outer", [&](const Context& ctx) -> Status {
    VORN_TRY(actions.Register("inner", [&](const Context&) -> Status {
      ran.push_back("inner");
      return Ok();
    }), "");
    return actions.Run(ctx, "inner");
  }), IsOk());
  EXPECT_THAT(actions.Run(Context::Background(), "outer"), IsOk());
  EXPECT_THAT(ran, ElementsAre("first", "inner"));
}

TEST(Session, InTheRequestContext) {
  EXPECT_EQ(SessionFromRequest(nullptr), nullptr);
  http::Request plain;
  EXPECT_EQ(SessionFromRequest(&plain), nullptr);
  const auto [nil, found] = UserIDOf(nullptr);
  EXPECT_TRUE(nil.IsZero());
  EXPECT_FALSE(found);

  Session s;
  s.User.ID = types::ID(sql::Uuid{1});
  const http::Request with = WithSession(plain, s);
  ASSERT_NE(SessionFromRequest(&with), nullptr);
  EXPECT_EQ(UserIDOf(SessionFromRequest(&with)), std::make_pair(s.User.ID, true));
  EXPECT_EQ(SessionFromRequest(&plain), nullptr);
  // A session whose user ID is nil still counts as present.
  const http::Request nil_user = WithSession(plain, Session{});
  EXPECT_EQ(UserIDOf(SessionFromRequest(&nil_user)).second, true);
  const http::Request absent = WithSession(with, std::nullopt);
  EXPECT_EQ(SessionFromRequest(&absent), nullptr);
}

TEST(ConfigProvider, GetReturnsACopy) {
  core::Config c;
  c.Lang.List = {"pl"};
  config::ConfigProvider provider(c);
  core::Config first = provider.Get();
  first.Lang.List.push_back("xx");
  first.App.Name = "changed";
  EXPECT_EQ(provider.Get(), c);
}

TEST(Records, JsonAsGoWritesThem) {
  Session s;
  s.User.Email = types::Email("a@b.org");
  s.User.Role = types::Role("user");
  s.User.Name = types::Username("ann");
  s.CreatedAt = {.unix_seconds = 1700000000, .nanos = 120000000};
  EXPECT_EQ(MarshalJSON(s),
            R"({"id":"00000000-0000-0000-0000-000000000000","user":{"id":"00000000-0000-0000-0000-000000000000",)"
            R"("createdAt":"1970-01-01T00:00:00Z","modifiedAt":"1970-01-01T00:00:00Z","email":"a@b.org",)"
            R"("role":"user","name":"ann"},"createdAt":"2023-11-14T22:13:20.12Z",)"
            R"("modifiedAt":"1970-01-01T00:00:00Z","expiresAt":"1970-01-01T00:00:00Z",)"
            R"("lastSeenAt":"1970-01-01T00:00:00Z"})");
  s.Token = "t";
  EXPECT_NE(MarshalJSON(s).find(R"("id":"00000000-0000-0000-0000-000000000000","token":"t","user")"),
            std::string::npos);
  EXPECT_EQ(MarshalJSON(IAMSessionMeta{"ua", "1.2.3.4"}), R"({"userAgent":"ua","remoteAddr":"1.2.3.4"})");
  EXPECT_EQ(MarshalJSON(FileInfo{"i", "/u"}), R"({"id":"i","url":"/u"})");
}

}  // namespace
}  // namespace vorn::services
