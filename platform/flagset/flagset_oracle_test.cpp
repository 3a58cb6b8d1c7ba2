// Runs the scenarios of testdata/cases.txt through FlagSet and through Go 1.19's flag package
// (testdata/oracle) and compares the results, values, remaining arguments and captured output
// byte for byte.

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/flagset/flagset.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/testing/oracle.h"

namespace vorn::flagset {
namespace {

const std::string kCasesPath = std::string(VORN_SOURCE_DIR) + "/testdata/cases.txt";

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// One scenario: a flag set, the storage its options write to, and the declaration order.
class Scenario {
 public:
  explicit Scenario(std::string name) : fs_(std::move(name)) {}

  void Declare(const std::string& kind, const std::string& name, const std::string& def,
               const std::string& usage) {
    if (!panic_.empty()) return;
    try {
      DeclareKind(kind, name, def, usage);
      names_.push_back(name);
    } catch (const Panic& p) {
      panic_ = p.message();
    }
  }

  // The scenario's line in the oracle's layout.
  std::string Run(const std::vector<std::string>& args) {
    std::string out;
    if (!panic_.empty()) {
      out += "panic: " + panic_ + "\n";
    } else {
      const Status parsed = fs_.Parse(args);
      out += parsed ? "ok\n" : "error: " + parsed.error().message() + "\n";
      for (const std::string& name : names_) {
        const Flag* flag = fs_.Lookup(name);
        // After a failure Go has overwritten the failing option with a zero value, which
        // FlagSet does not: values are compared after successful parses only.
        if (flag == nullptr || !parsed) continue;
        std::string value = flag->value().String();
        if (const auto log = logs_.find(name); log != logs_.end()) {
          value = "[" + Join(*log->second, " ") + "]";
        }
        out += name + (fs_.IsSet(name) ? "*" : "") + "=" + value + "\n";
      }
      std::vector<std::string> quoted;
      for (const std::string& a : fs_.Args()) quoted.push_back(gosem::Quote(a));
      out += "args=[" + Join(quoted, " ") + "]\n";
    }
    out += "output:\n" + fs_.output();
    return out;
  }

 private:
  void DeclareKind(const std::string& kind, const std::string& name, const std::string& def,
                   const std::string& usage) {
    if (kind == "string") {
      fs_.StringVar(&strings_[name], name, def, usage);
    } else if (kind == "int") {
      int64_t v = 0;
      std::from_chars(def.data(), def.data() + def.size(), v);
      fs_.IntVar(&ints_[name], name, v, usage);
    } else if (kind == "bool") {
      fs_.BoolVar(&bools_[name], name, def == "true", usage);
    } else if (kind == "duration") {
      fs_.DurationVar(&durations_[name], name, *gosem::ParseDuration(def), usage);
    } else if (kind == "list") {
      auto items = std::make_shared<std::vector<std::string>>();
      if (!def.empty()) *items = SplitComma(def);
      FuncValue::Options options;
      options.show = [items] { return Join(*items, ","); };
      fs_.Var(std::make_unique<FuncValue>(
                  [items](std::string_view v) {
                    items->emplace_back(v);
                    return Ok();
                  },
                  std::move(options)),
              name, usage);
    } else if (kind == "func") {
      auto log = std::make_shared<std::vector<std::string>>();
      logs_[name] = log;
      fs_.Func(name, usage, [log](std::string_view v) -> Status {
        if (v == "bad") return Fail("bad value");
        log->emplace_back(v);
        return Ok();
      });
    } else if (kind == "switch") {
      auto log = std::make_shared<std::vector<std::string>>();
      logs_[name] = log;
      FuncValue::Options options;
      options.type_name = "";
      options.is_bool = true;
      fs_.Var(std::make_unique<FuncValue>(
                  [log](std::string_view v) -> Status {
                    if (v == "maybe") return Fail("not a switch value");
                    log->emplace_back(v);
                    return Ok();
                  },
                  std::move(options)),
              name, usage);
    } else {
      ADD_FAILURE() << "unknown kind " << kind;
    }
  }

  FlagSet fs_;
  // std::map keeps element addresses stable, so options can point into these.
  std::map<std::string, std::string> strings_;
  std::map<std::string, int64_t> ints_;
  std::map<std::string, bool> bools_;
  std::map<std::string, std::chrono::nanoseconds> durations_;
  std::map<std::string, std::shared_ptr<std::vector<std::string>>> logs_;
  std::vector<std::string> names_;
  std::string panic_;
};

TEST(FlagSetOracle, ScenariosMatchGo) {
  const Expected<std::vector<gosem::oracle::TableCase>> table =
      gosem::oracle::ReadTable(kCasesPath);
  ASSERT_TRUE(table) << table.error().message();
  const Expected<std::string> binary =
      gosem::oracle::BuildOracle(std::string(VORN_SOURCE_DIR) + "/testdata/oracle/main.go",
                                 std::string(VORN_BINARY_DIR) + "/oracle", "flagset_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const Expected<std::vector<std::string>> go = gosem::oracle::RunOracle(*binary, {kCasesPath});
  ASSERT_TRUE(go) << go.error().message();

  std::unique_ptr<Scenario> scenario;
  std::size_t answered = 0;
  int first_line = 0;
  for (const gosem::oracle::TableCase& c : *table) {
    const std::vector<std::string>& f = c.fields;
    if (f[0] == "set") {
      scenario = std::make_unique<Scenario>(f[1]);
      first_line = c.line;
    } else if (f[0] == "flag") {
      ASSERT_EQ(f.size(), 5u) << "cases.txt:" << c.line;
      scenario->Declare(f[1], f[2], f[3], f[4]);
    } else if (f[0] == "args") {
      ASSERT_LT(answered, go->size()) << "the oracle answered fewer scenarios";
      SCOPED_TRACE("cases.txt:" + std::to_string(first_line) + "-" + std::to_string(c.line) +
                   ": " + c.text);
      const std::vector<std::string> args(f.begin() + 1, f.end());
      const std::string want = gosem::oracle::Unescape((*go)[answered++]);
      EXPECT_EQ(scenario->Run(args), want);
    }
  }
  EXPECT_EQ(answered, go->size());
  EXPECT_GT(answered, 0u);
}

}  // namespace
}  // namespace vorn::flagset
