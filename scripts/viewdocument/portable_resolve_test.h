#pragma once
// What the tests of the execution checks share: action command lists read from their text, the
// outcome of a check compared with the message of a table row, and a document with the working
// data of its check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "scripts/viewdocument/method_bindings.h"
#include "scripts/viewdocument/portable_node_test.h"
#include "scripts/viewdocument/portable_resolve.h"
#include "scripts/viewdocument/portable_view.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument::testing {

/// The commands of `text`; a text that does not read fails the test and gives none.
inline std::vector<PortableCommand> Commands(std::string_view text) {
  Expected<std::vector<PortableCommand>> commands = PortableCommands(text);
  EXPECT_THAT(commands, vorn::testing::IsOk()) << text;
  if (!commands) return {};
  return std::move(*commands);
}

/// A check's outcome: success for an empty `error`, else an invalid argument with that message.
inline void ExpectOutcome(const Status& status, const std::string& error) {
  if (error.empty()) {
    EXPECT_THAT(status, vorn::testing::IsOk());
    return;
  }
  EXPECT_THAT(status, vorn::testing::ErrorIs(error));
  EXPECT_THAT(status, vorn::testing::HasError(ErrorCode::kInvalidArgument));
}

/// The resolution tables a path resolver of `document` reads: its states, the result types of
/// its resources' operations and its context destination (each left out when the catalogue
/// lacks it).
inline PortableResolution ResolutionOf(const PortableDocument& document) {
  PortableResolution tables;
  if (document.States) {
    for (const PortableState& state : *document.States) tables.States[state.Name] = state.Type;
  }
  if (document.Resources) {
    for (const PortableResource& resource : *document.Resources) {
      const auto operation = document.Catalogue->Operations.find(resource.Operation);
      if (operation != document.Catalogue->Operations.end()) {
        tables.Resources[resource.Name] = operation->second.Result;
      }
    }
  }
  const auto context = document.Catalogue->Destinations.find(document.Context);
  if (context != document.Catalogue->Destinations.end()) tables.Context = context->second;
  return tables;
}

/// A document with its resolution tables and the working data of its check, built in place so
/// the resolver's references stay valid; the document's nodes are released one at a time.
class CheckedDocument {
 public:
  explicit CheckedDocument(PortableDocument document)
      : document_(std::move(document)),
        tables_(ResolutionOf(document_)),
        execution_(std::make_unique<PortableExecution>(NewPortableExecution(
            document_, NewPortablePathResolver(tables_, document_.Catalogue->Types)))) {}
  CheckedDocument(const CheckedDocument&) = delete;
  CheckedDocument& operator=(const CheckedDocument&) = delete;
  ~CheckedDocument() { ReleaseNodes(document_); }

  PortableExecution& execution() { return *execution_; }
  const PortableDocument& document() const { return document_; }

 private:
  PortableDocument document_;
  PortableResolution tables_;
  std::unique_ptr<PortableExecution> execution_;
};

}  // namespace vorn::viewdocument::testing
