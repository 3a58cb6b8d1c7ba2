#pragma once
// Declaration languages. A statement is a command written like any other (an options struct,
// its OptionFields, an optional Validate) whose Apply changes the record the language builds;
// a StatementTable is the vocabulary of one language (or of one nested body) and runs a body
// text over a record with the script reader and the invocation step alone, no terminal.
//
//   struct Product { std::vector<std::string> tags; };
//   struct TagOptions { std::string name; };
//
//   class TagStatement : public StatementBase<TagStatement, Product, TagOptions> {
//    public:
//     static constexpr CommandInfo kInfo{.name = "tag:add", .short_desc = "Add a tag"};
//     static OptionFields<TagOptions> DescribeOptions() {
//       return OptionFields<TagOptions>().Option("Name", &TagOptions::name, "name", "the tag");
//     }
//     Status Apply(const Context& ctx, Product& product) {
//       product.tags.push_back(options().name);
//       return Ok();
//     }
//   };
//
//   const StatementTable<Product> kProductBody = StatementTable<Product>().Add<TagStatement>();
//   VORN_TRY(kProductBody.Run(ctx, product, body, location), "");

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/command_base.h"
#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::terminal {

/// The base of a statement type `Derived` that fills a `Record` from an `Options` value.
/// Everything of CommandBase holds (kInfo, DescribeOptions, Validate, Doc); instead of Run the
/// type provides `Status Apply(const Context& ctx, Record& record)`, called with the record
/// of the run after the options are decoded and validated.
template <class Derived, class Record, class Options>
class StatementBase : public CommandBase<Derived, Options> {
 public:
  /// The record a registered value applies to; set by the table for each run.
  void Bind(Record& record) { record_ = &record; }

  Status Run(const Context& ctx) final { return static_cast<Derived&>(*this).Apply(ctx, *record_); }

 protected:
  using CommandBase<Derived, Options>::CommandBase;

 private:
  Record* record_ = nullptr;
};

/// How a run of statements treats a line whose first word names no statement: the error to
/// report (the line's location is put before it).
using UnknownStatement = std::function<Error(std::string_view name)>;

/// Runs `text` line by line over `commands`: the whole text is parsed first (lines located
/// from `first_line`, see ParseDeclarationsString; its errors come back unchanged), then each
/// line goes through the invocation step (InvokeCommand: a fresh decoder that never consults
/// the environment, Parse, Run; a raised failure is "command panic: %v"; the untrusted policy
/// is not consulted, as it judged the line that holds the body), its errors prefixed with the
/// line's location ("path:line: ") when the text has one. The first failing line stops the
/// run; a cancelled context stops it between lines, and the context reaches every statement.
/// A line naming no command gives "Unknown command: %s", or `unknown`'s error when given.
[[nodiscard]] Status RunStatements(const Context& ctx, const CommandMap& commands,
                                   std::string_view text, const SourceLocation& first_line,
                                   const UnknownStatement& unknown);

/// The statements of one declaration language over records of type `Record`. Filled once,
/// then only read: Run registers fresh values bound to the run's record, so one table may run
/// on several threads at once.
template <class Record>
class StatementTable {
 public:
  /// Adds statement type `S` under `S::kInfo.name`, registered as a copy of `prototype`
  /// (whose members are the collaborators and option defaults every run starts from).
  template <class S>
  StatementTable& Add(S prototype = S()) {
    return Add(std::string(S::kInfo.name), std::move(prototype));
  }
  /// Adds statement type `S` under `name`: for vocabularies known only at run time.
  template <class S>
  StatementTable& Add(std::string name, S prototype) {
    statements_.emplace_back(std::move(name), [prototype = std::move(prototype)](Record& record) {
      auto statement = std::make_shared<S>(prototype);
      statement->Bind(record);
      return std::shared_ptr<const Command>(std::move(statement));
    });
    return *this;
  }
  /// The error of a line whose first word names no statement of the table, in place of
  /// "Unknown command: %s".
  StatementTable& OnUnknown(UnknownStatement unknown) {
    unknown_ = std::move(unknown);
    return *this;
  }

  /// The statement names, in the order they were added.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, make] : statements_) names.push_back(name);
    return names;
  }

  /// Applies the statements of `text` to `record` in text order (see RunStatements). On
  /// failure `record` keeps the effects of the lines before the failing one.
  [[nodiscard]] Status Run(const Context& ctx, Record& record, std::string_view text,
                           const SourceLocation& first_line = {}) const {
    CommandMap commands;
    for (const auto& [name, make] : statements_) commands.insert_or_assign(name, make(record));
    return RunStatements(ctx, commands, text, first_line, unknown_);
  }

 private:
  using Make = std::function<std::shared_ptr<const Command>(Record&)>;

  std::vector<std::pair<std::string, Make>> statements_;
  UnknownStatement unknown_;
};

}  // namespace vorn::terminal
