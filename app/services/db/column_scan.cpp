#include "app/services/db/column_scan.h"

namespace vorn::db {

std::vector<sql::ScanTarget> ColumnScanTargets(std::span<const typecontract::ColumnTarget> targets) {
  std::vector<sql::ScanTarget> out;
  out.reserve(targets.size());
  for (const typecontract::ColumnTarget& target : targets) out.push_back(target.AsScanTarget());
  return out;
}

}  // namespace vorn::db
