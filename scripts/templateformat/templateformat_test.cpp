/*
 * Checks the template rules at their edges: values exactly at a limit and one past it, near misses
 * of forbidden names, and the exact error texts. ManifestText and Decode build and read manifests
 * in memory. Tar and Gz build archives, and Walk runs WalkArchive over them, noting each member as
 * "name=content" when the test asks for it. The tests share no state.
 */
#include "scripts/templateformat/templateformat.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "platform/archive/tar.h"
#include "platform/compress/gzip.h"
#include "testing/expected_matchers.h"

namespace vorn::templateformat {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

TEST(TemplateNames, ValidNameAndVersionFollowTheirGrammars) {
  EXPECT_TRUE(ValidName("acme/site-kit"));
  // The shortest and the longest part allowed, 1 and 63 characters; the list below holds the 64.
  EXPECT_TRUE(ValidName("0/" + std::string(63, 'a')));
  // "acme/site/x" is split at its first slash, so "site/x" is refused as the second part. The name
  // with a line feed proves that the pattern's end means the end of the text.
  for (const std::string& bad : {std::string("Acme/site"), std::string("acme/-site"),
                                 std::string("acme"), std::string("acme/site/x"),
                                 std::string("acme/"), std::string("/site"),
                                 std::string("acme/site\n"), "acme/" + std::string(64, 'a')}) {
    EXPECT_FALSE(ValidName(bad)) << bad;
  }
  // A leading zero is fine in "0a", which is not a number, and in build metadata such as "+001".
  // The last text is 6 + 122 = 128 bytes, the most allowed.
  for (const std::string& good :
       {std::string("0.0.1"), std::string("1.0.0-rc.1"), std::string("1.0.0+build.5"),
        std::string("1.0.0-0a"), std::string("1.0.0-0"), std::string("1.0.0+001"),
        std::string("10.20.30-a-b.c--d+e-f.0"), "1.0.0-" + std::string(122, 'a')}) {
    EXPECT_TRUE(ValidVersion(good)) << good;
  }
  // The last text is 129 bytes, one too many, though its grammar is right.
  for (const std::string& bad :
       {std::string("1.0"), std::string("01.0.0"), std::string("1.0.0-01"), std::string("1.0.0-"),
        std::string("1.0.0+"), std::string("1.0.0-a..b"), std::string("1.0.0+a_b"),
        std::string("v1.0.0"), std::string(" 1.0.0"), std::string("1.0.0\n"),
        std::string("1.0.0-a+b+c"), "1.0.0-" + std::string(123, 'a')}) {
    EXPECT_FALSE(ValidVersion(bad)) << bad;
  }
}

// The reader of versions against the grammar's regular expression, over every text made of a
// few pieces (numbers with and without leading zeros, separators, identifiers).
TEST(TemplateNames, TheVersionReaderAcceptsWhatThePatternAccepts) {
  const RE2 pattern(
      R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$)");
  // Three pieces in every order after "1.2.3" give 1000 texts, and two pieces before ".0" give 100
  // more, so 1101 with the plain version.
  const std::vector<std::string> pieces = {"0", "1", "01", "10", ".", "-", "+", "a", "0a", "_"};
  std::vector<std::string> texts = {"1.2.3"};
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      for (const std::string& c : pieces) texts.push_back("1.2.3" + a + b + c);
      texts.push_back(a + "." + b + ".0");
    }
  }
  for (const std::string& text : texts) {
    std::string prerelease;
    // Only the fourth group, the prerelease, is wanted. It is empty when the version has none, and
    // the loop below then does not run.
    bool matched = RE2::FullMatch(text, pattern, nullptr, nullptr, nullptr, &prerelease);
    // The rule the pattern cannot say: no numeric identifier with a leading zero.
    for (std::string_view rest = prerelease; matched && !rest.empty();) {
      const std::size_t dot = rest.find('.');
      const std::string_view id = rest.substr(0, dot);
      // "1.2.3-01" matches the pattern, yet its identifier "01" is all digits with a leading zero,
      // so the expected answer turns to false. "0" passes by its length and "0a" by its letter.
      if (id.size() > 1 && id[0] == '0' && id.find_first_not_of("0123456789") == id.npos) {
        matched = false;
      }
      rest = dot == rest.npos ? std::string_view() : rest.substr(dot + 1);
    }
    EXPECT_EQ(ValidVersion(text), matched) << text;
  }
}

TEST(TemplateNames, CompareOrdersByPrecedence) {
  // Listed from lowest to highest. Numbers compare by value, so "beta.2" is below "beta.11" and
  // "1.9.0" below "1.10.0", where a comparison by bytes would say the opposite.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.9.0", "1.10.0", "2.0.0", "10.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    // Compares each pair in both directions and each version with itself, 144 calls, so an answer
    // that depends on the argument order shows up.
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(Compare(ascending[i], ascending[j]), want) << ascending[i] << " " << ascending[j];
    }
  }
  // Build metadata has no part in precedence, so different builds are equal.
  EXPECT_EQ(Compare("1.0.0+a", "1.0.0+b"), 0);
  EXPECT_EQ(Compare("1.0.0-rc.1+a", "1.0.0-rc.1"), 0);
  EXPECT_EQ(Compare("1.0.0-1", "1.0.0-a"), -1);  // numeric identifiers are lower
  // Either text not a version: the bytes decide.
  EXPECT_EQ(Compare("1.0", "1.0.0"), -1);
  // "10" is not a version, so the first byte decides and "2" is the greater, although 10 is the
  // larger number.
  EXPECT_EQ(Compare("2.0.0", "10"), 1);
  EXPECT_EQ(Compare("x", "x"), 0);
}

TEST(TemplatePaths, SafePathRefusesWhatCouldEscapeOrCollide) {
  // Near misses that must pass: "lpt10" and "com0" are no devices, ".gitignore" only begins like
  // ".git", "a..b" has its dots inside a segment, and 1024 bytes is the limit itself.
  for (const std::string& good : {std::string("a"), std::string("a/b.c"), std::string("lpt10"),
                                  std::string("com0.txt"), std::string("docs/.gitignore"),
                                  std::string("\xc3\xa9t\xc3\xa9/x"), std::string("a..b"),
                                  std::string(1024, 'a')}) {
    EXPECT_TRUE(SafePath(good)) << good;
  }
  // The text with a NUL is built with its length, 3, since the literal alone would end at the NUL
  // and test plain "a". The last path is one byte over the limit.
  for (const std::string& bad :
       {std::string(""), std::string("a//b"), std::string("./a"), std::string("a/"),
        std::string("a/../b"), std::string("a\\b"), std::string("c:x"), std::string("docs/.GIT/x"),
        std::string(".git"), std::string("x/.Vorn-Template.json"), std::string("Con.txt"),
        std::string("sub/lpt9"), std::string("nul"), std::string("COM1.tar.gz"), std::string("a."),
        std::string("a /b"), std::string("/a"), std::string(".."), std::string("../a"),
        std::string("."), std::string("a\tb"), std::string("a\x7f"), std::string("a<b"),
        std::string("a|b"), std::string("a?"), std::string("a*"), std::string("a\"b"),
        std::string("\xff"), std::string("a\0b", 3), std::string("a\nb"), std::string(1025, 'a')}) {
    EXPECT_FALSE(SafePath(bad)) << bad;
  }
}

TEST(TemplateLimits, EachVariableReplacesItsDefaultOrFails) {
  const auto with = [](std::map<std::string, std::string> env) {
    // A name missing from the map reads as not set, which differs from a variable set to empty
    // text; both cases are used below.
    return ConfiguredLimits([env](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  };
  const Expected<Limits> defaults = with({});
  ASSERT_TRUE(defaults);
  // The numbers are written out rather than taken from Limits, so a changed default fails here.
  EXPECT_EQ(defaults->ArchiveBytes, 52428800);
  EXPECT_EQ(defaults->ExpandedBytes, 209715200);
  EXPECT_EQ(defaults->Files, 10000);
  EXPECT_EQ(defaults->AccountBytes, 1073741824);
  // 1099511627776 is 2^40, the largest value accepted. A leading plus is allowed, and an empty
  // value keeps the default.
  const Expected<Limits> set = with({{"VORN_TEMPLATES_MAX_FILES", "1099511627776"},
                                     {"VORN_TEMPLATES_MAX_ARCHIVE_BYTES", "+7"},
                                     {"VORN_TEMPLATES_ACCOUNT_BYTES", ""}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Files, std::int64_t{1} << 40);
  EXPECT_EQ(set->ArchiveBytes, 7);
  EXPECT_EQ(set->AccountBytes, 1073741824);
  // Zero and -1 parse but are below 1, and 1099511627777 is one above the maximum. The others are
  // malformed, except the last, which does not fit in std::int64_t.
  for (const std::string bad : {"0", "-1", "1e3", "1099511627777", " 5", "5 ", "0x10", "+-1",
                                "99999999999999999999"}) {
    EXPECT_THAT(with({{"VORN_TEMPLATES_MAX_FILES", bad}}),
                ErrorIs("invalid VORN_TEMPLATES_MAX_FILES"))
        << bad;
  }
  // In a fixed order: the archive bound is checked first.
  EXPECT_THAT(with({{"VORN_TEMPLATES_MAX_FILES", "0"}, {"VORN_TEMPLATES_MAX_ARCHIVE_BYTES", "0"}}),
              ErrorIs("invalid VORN_TEMPLATES_MAX_ARCHIVE_BYTES"));
}

// `min_cli` and `format` go in as raw JSON, so a test can pass a number where text belongs.
// `extra` follows the last key and has to bring its own comma.
std::string ManifestText(std::string_view extra = "", std::string_view min_cli = "\"0.0.1\"",
                         std::string_view format = "1") {
  std::string text = "{\"format\": ";
  text += format;
  text += ", \"name\": \"acme/site\", \"version\": \"0.1.0\", \"description\": \"\", \"changes\": \"\"";
  // An empty argument leaves the key out, while a pair of quotes writes the key with an empty
  // string.
  if (!min_cli.empty()) text += std::string(", \"min_cli\": ") + std::string(min_cli);
  text += ", \"visibility\": \"private\"";
  text += extra;
  text += "}";
  return text;
}

Status Decode(std::string_view text, Manifest& manifest) {
  // Decodes into the manifest as the caller left it; the tests clear it where old values could
  // hide a failure.
  StringReader reader(text);
  return DecodeManifest(reader, manifest);
}

TEST(TemplateManifest, DecodeChecksSizeKeysTypesAndWhatFollows) {
  Manifest manifest;
  ASSERT_THAT(Decode(ManifestText() + " \n\t", manifest), IsOk());
  EXPECT_EQ(manifest, (Manifest{.Format = 1, .Name = "acme/site", .Version = "0.1.0",
                                .MinCLI = "0.0.1", .Visibility = "private"}));
  // Keys without regard to letter case.
  manifest = {};
  std::string folded = ManifestText();
  // The 6 covers the key with its two quotes.
  folded.replace(folded.find("\"name\""), 6, "\"NAME\"");
  EXPECT_THAT(Decode(folded, manifest), IsOk());
  // Exactly 16384 bytes are read; one more is too many.
  std::string padded = ManifestText();
  // The padding comes after the object, where white space is allowed, so size is the only thing
  // tested.
  padded += std::string(16384 - padded.size(), ' ');
  manifest = {};
  EXPECT_THAT(Decode(padded, manifest), IsOk());
  EXPECT_THAT(Decode(padded + " ", manifest), ErrorIs("oversized template manifest"));
  EXPECT_THAT(Decode(ManifestText(", \"author\": \"x\""), manifest),
              ErrorIs("json: unknown field \"author\""));
  // Parsing stops after the first value, so a second object is reported as stray text and not as a
  // JSON error.
  EXPECT_THAT(Decode(ManifestText() + "{}", manifest), ErrorIs("invalid manifest"));
  // The message names the JSON key, min_cli, and not the member MinCLI.
  EXPECT_THAT(Decode(ManifestText("", "5"), manifest),
              ErrorIs("json: cannot unmarshal number into Go struct field Manifest.min_cli of "
                      "type string"));
  // Validation fails, and the values decoded come back with the error.
  for (const std::string& invalid :
       {ManifestText("", ""), ManifestText("", "\"\""), ManifestText("", "\"0.0.1\"", "2"),
        ManifestText(", \"visibility\": \"public\"")}) {
    // Cleared each round, so the name found below must come from this decode.
    manifest = {};
    // The last case holds "visibility" twice; the later value wins, and "public" is what
    // validation refuses.
    EXPECT_THAT(Decode(invalid, manifest), ErrorIs("invalid template manifest")) << invalid;
    EXPECT_EQ(manifest.Name, "acme/site");
  }
}

TEST(TemplateManifest, EncodeWritesEveryKeyInOrder) {
  const Manifest manifest{.Format = 1, .Name = "acme/site", .Version = "0.1.0",
                          .Description = "a <b> & c", .MinCLI = "0.0.1", .Visibility = "shared"};
  EXPECT_EQ(EncodeManifest(manifest),
            "{\n  \"format\": 1,\n  \"name\": \"acme/site\",\n  \"version\": \"0.1.0\",\n"
            "  \"description\": \"a \\u003cb\\u003e \\u0026 c\",\n  \"changes\": \"\",\n"
            "  \"min_cli\": \"0.0.1\",\n  \"visibility\": \"shared\"\n}\n");
  Manifest back;
  ASSERT_THAT(Decode(EncodeManifest(manifest), back), IsOk());
  // The escapes must decode to the original characters, so nothing is lost on the way out and
  // back.
  EXPECT_EQ(back, manifest);
}

// One entry of a test archive: a header and its content.
struct Entry {
  std::string name;
  std::string content;
  char type = archive::kTypeReg;
};

std::string Tar(const std::vector<Entry>& entries) {
  std::string out;
  StringWriter sink(out);
  archive::TarWriter tar(sink);
  for (const Entry& entry : entries) {
    archive::TarHeader header;
    header.name = entry.name;
    header.type = entry.type;
    header.mode = 0644;
    // Only regular files carry data. Directories and links get size 0 and no content, which keeps
    // the header in step with the bytes after it.
    const bool has_data = entry.type == archive::kTypeReg || entry.type == archive::kTypeRegA;
    header.size = has_data ? static_cast<std::int64_t>(entry.content.size()) : 0;
    if (entry.type == archive::kTypeSymlink || entry.type == archive::kTypeLink) {
      // The link's target plays no part in the tests, since links are refused by their type.
      header.link_name = "target";
    }
    EXPECT_TRUE(tar.WriteHeader(header).has_value()) << entry.name;
    if (has_data) {
      EXPECT_TRUE(tar.Write(entry.content).has_value());
    }
  }
  // Close adds the end blocks, so an empty list gives an archive of nothing else.
  EXPECT_TRUE(tar.Close().has_value());
  return out;
}

// Each call gives one complete gzip member, so two results joined form a stream of two members.
std::string Gz(std::string_view data) { return *compress::Gzip(data); }

Status Walk(std::string_view archive, const Limits& limits = {},
            std::vector<std::string>* seen = nullptr) {
  StringReader reader(archive);
  MemberVisitor visitor;
  // Without `seen` the visitor stays empty, and WalkArchive drops the content itself.
  if (seen != nullptr) {
    visitor = [seen](const archive::TarHeader& header, ByteReader& content) -> Status {
      std::string data(static_cast<std::size_t>(header.size), '\0');
      // Asks for exactly the size in the header, so content that ends early makes the visitor
      // fail.
      VORN_TRY(ReadFull(content, data), "");
      seen->push_back(header.name + "=" + data);
      return Ok();
    };
  }
  return WalkArchive(reader, limits, visitor);
}

TEST(TemplateArchive, WalkHandsOverAcceptedMembers) {
  std::vector<std::string> seen;
  ASSERT_THAT(Walk(Gz(Tar({{"a.txt", "hi"}, {"bin/run", "x"}, {"docs/x.md", ""}})), {}, &seen),
              IsOk());
  EXPECT_THAT(seen, ::testing::ElementsAre("a.txt=hi", "bin/run=x", "docs/x.md="));
  // Two gzip members read as one stream; the old NUL type flag is a regular file.
  const std::string tar = Tar({{"a", "1"}, {"b", "2", archive::kTypeRegA}});
  // Still holds the members of the first walk.
  seen.clear();
  // Header and padded content of "a" take 512 + 512 bytes, so the cut falls between the members:
  // the second gzip member begins with the header of "b".
  ASSERT_THAT(Walk(Gz(tar.substr(0, 512 + 512)) + Gz(tar.substr(1024)), {}, &seen), IsOk());
  EXPECT_THAT(seen, ::testing::ElementsAre("a=1", "b=2"));
  // A visitor's error ends the walk unchanged.
  const std::string one = Gz(Tar({{"a", "1"}}));
  StringReader reader(one);
  EXPECT_THAT(WalkArchive(reader, {},
                          [](const archive::TarHeader&, ByteReader&) -> Status {
                            // Returns without touching the content, so the walk has to end on the
                            // error alone.
                            return Fail("stop here", ErrorCode::kCancelled);
                          }),
              ErrorIs("stop here"));
}

TEST(TemplateArchive, WalkRefusesUnsafeConflictingAndOversizedArchives) {
  constexpr std::string_view kUnsafe = "unsafe or oversized template archive";
  constexpr std::string_view kEmpty = "empty or oversized template archive";
  // A case that names one limit keeps the defaults for the others. The first two cases show that
  // order picks the text: "a" then "a/b" fails while climbing to the parent, but "A" after "a/b"
  // meets a name already noted as a directory.
  const struct {
    std::string_view name;
    std::string archive;
    Limits limits;
    std::string_view want;
  } kCases[] = {
      {"a then a/b", Gz(Tar({{"a", "1"}, {"a/b", "2"}})), {}, "conflicting archive paths"},
      {"a/b then A", Gz(Tar({{"a/b", "1"}, {"A", "2"}})), {}, kUnsafe},
      {"one name twice", Gz(Tar({{"a", "1"}, {"a", "2"}})), {}, kUnsafe},
      {"composed and decomposed", Gz(Tar({{"\xc3\xa9", "1"}, {"e\xcc\x81", "2"}})), {}, kUnsafe},
      {"letter case and composition", Gz(Tar({{"\xc3\x89/x", "1"}, {"e\xcc\x81", "2"}})), {},
       kUnsafe},
      {"directory", Gz(Tar({{"d/", "", archive::kTypeDir}})), {}, kUnsafe},
      {"symbolic link", Gz(Tar({{"l", "", archive::kTypeSymlink}})), {}, kUnsafe},
      {"hard link", Gz(Tar({{"l", "", archive::kTypeLink}})), {}, kUnsafe},
      {"unsafe name", Gz(Tar({{"docs/.git/config", "1"}})), {}, kUnsafe},
      {"only end blocks", Gz(Tar({})), {}, kEmpty},
      {"two members, one allowed", Gz(Tar({{"a", "1"}, {"b", "2"}})), {.Files = 1}, kUnsafe},
      {"a member over the expanded bound", Gz(Tar({{"a", std::string(11, 'x')}})),
       {.ExpandedBytes = 10}, kUnsafe},
      {"bytes after the last member", Gz(Tar({{"a", "1"}})) + "junk", {},
       "gzip: invalid header"},
  };
  for (const auto& c : kCases) {
    // Adds the case's name to a failure message, since all cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Walk(c.archive, c.limits), ErrorIs(std::string(c.want)));
  }
  // A member over the bound is refused before its content is read: the visitor never runs.
  std::vector<std::string> seen;
  // Eleven bytes against a bound of ten.
  EXPECT_THAT(Walk(Gz(Tar({{"a", std::string(11, 'x')}})), {.ExpandedBytes = 10}, &seen),
              ErrorIs(std::string(kUnsafe)));
  EXPECT_TRUE(seen.empty());
}

TEST(TemplateArchive, WalkChecksTheStreamAndItsBudget) {
  // A bad CRC in the trailer.
  std::string broken = Gz(Tar({{"a", "1"}}));
  // A gzip stream ends in eight bytes, the CRC first and then the length, so this flips one bit of
  // the CRC and leaves the compressed data intact. The content decodes as before and only the
  // final check can fail.
  broken[broken.size() - 8] ^= 0x01;
  EXPECT_THAT(Walk(broken), ErrorIs("gzip: invalid checksum"));
  // Not gzip at all: the decompressor's error.
  EXPECT_THAT(Walk(Tar({{"a", "1"}})), ErrorIs("gzip: invalid header"));
  // The decompressed stream of one member is 512 + 512 + 1024 bytes (header, padded content,
  // end blocks); the budget with ExpandedBytes e and Files 1 is e + 2048 + 10241, so the
  // stream may hold e + 12288 bytes, zero padding after the end blocks included.
  const std::string tar = Tar({{"a", "1"}});
  // The sums here rest on this size, and a longer archive would make the subtraction below wrap
  // around, so the test stops if it differs.
  ASSERT_EQ(tar.size(), 2048u);
  const std::string padded = tar + std::string(1 + 12288 - tar.size(), '\0');
  // The budget used up to the last allowed byte, then one byte over.
  EXPECT_THAT(Walk(Gz(padded), {.ExpandedBytes = 1, .Files = 1}), IsOk());
  // The budget is 1 + 2048 + 10241 = 12290. The padded stream of 12289 bytes leaves one byte of it
  // and passes; this one uses it up, which counts as oversized. The zeros lie after the end
  // blocks, so the walk has to read past the last member to notice them.
  EXPECT_THAT(Walk(Gz(padded + std::string(1, '\0')), {.ExpandedBytes = 1, .Files = 1}),
              ErrorIs("empty or oversized template archive"));
}

}  // namespace
}  // namespace vorn::templateformat
