#pragma once
// The database side of stored contract values: the scan targets of Registry::ColumnTargets as
// the PostgreSQL client takes them, so that Row::Scan and Rows::Scan call each target once per
// column of every row.

#include <span>
#include <vector>

#include "app/typecontract/column_target.h"
#include "platform/sql/scan_target.h"

namespace vorn::db {

/// One client target per column target, in column order, sharing the targets' row.
std::vector<sql::ScanTarget> ColumnScanTargets(std::span<const typecontract::ColumnTarget> targets);

}  // namespace vorn::db
