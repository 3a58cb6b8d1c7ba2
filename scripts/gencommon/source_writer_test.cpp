#include "scripts/gencommon/source_writer.h"

#include <gtest/gtest.h>

#include "platform/gosem/strconv.h"

namespace vorn::gencommon {
namespace {

TEST(SourceWriter, LinesBlocksAndQuotes) {
  SourceWriter go;
  go.Open("func f() []any {")
      .Open("for i := range xs {")
      .Line("use(" + gosem::Quote("a\"b\n") + ")")
      .Close()
      .Line("")
      .Line("return nil")
      .Close()
      .Append("// end");
  // An empty line carries no indentation.
  EXPECT_EQ(go.text(),
            "func f() []any {\n\tfor i := range xs {\n\t\tuse(\"a\\\"b\\n\")\n\t}\n\n\treturn "
            "nil\n}\n// end");
  // A Close past the outermost level stays at the left margin.
  SourceWriter ts("  ");
  ts.Close("};").Open("const a = {").Line("b: 1,").Close("};");
  EXPECT_EQ(ts.Take(), "};\nconst a = {\n  b: 1,\n};\n");
}

}  // namespace
}  // namespace vorn::gencommon
