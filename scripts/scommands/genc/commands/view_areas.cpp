#include "scripts/scommands/genc/commands/view_areas.h"

#include "app/terminal/errors.h"

namespace vorn::commands {

Expected<ViewTemplateData> AreaProjection(const ViewTemplateData&, const ViewArea&) {
  return Fail(terminal::NotInThisBuild("areaProjection"));
}

}  // namespace vorn::commands
