#pragma once
// Scan targets for reading a stored contract value through a database client: one target per
// storage column, sharing the row being assembled, the value rebuilt with Registry::FromColumns
// once every column of a row has arrived.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/typecontract/dynamic_value.h"
#include "platform/base/error.h"
#include "platform/sql/scan_target.h"
#include "platform/sql/value.h"

namespace vorn::typecontract {

class Registry;

/// Receives each value rebuilt from a complete row; its error ends the scan of that row.
using ColumnCallback = std::function<Status(Dynamic value)>;

/// The state shared by the targets of one Registry::ColumnTargets call.
struct ColumnScan {
  /// Borrowed: the registry outlives the targets.
  const Registry* registry = nullptr;
  std::string type_id;
  /// The last value of each storage column, in column order (null at first).
  std::vector<sql::Value> slots;
  /// Which columns the current row has delivered.
  std::vector<bool> seen;
  ColumnCallback callback;
};

/// The scan target of one storage column. The targets of one ColumnTargets call share their
/// state: scan them from one thread at a time. Copies share the state too.
class ColumnTarget {
 public:
  ColumnTarget(std::shared_ptr<ColumnScan> scan, std::size_t index)
      : scan_(std::move(scan)), index_(index) {}

  /// Takes this column's value of the current row. A column seen before in the row starts a
  /// new row. When the row is complete, the value is rebuilt with FromColumns (its error is
  /// returned) and handed to the callback (its error is returned); either way the next row
  /// starts clean. The value is copied: the client may reuse its buffers.
  [[nodiscard]] Status Scan(const sql::Value& column);

  /// This target as the database layer takes one: a function that calls Scan on a copy of
  /// the target (sharing the same row).
  sql::ScanTarget AsScanTarget() const {
    return [target = *this](const sql::Value& column) mutable { return target.Scan(column); };
  }

  std::size_t index() const { return index_; }

 private:
  std::shared_ptr<ColumnScan> scan_;
  std::size_t index_;
};

}  // namespace vorn::typecontract
