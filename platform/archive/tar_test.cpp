/*
 * Checks TarWriter, TarReader and the gzip streams against a Go program that the fixture builds
 * and runs as the oracle. Headers go to Go as lines of a spec file and to our writer directly, and
 * the resulting bytes must be equal. Archives, whether made by either writer, by the system's tar
 * or by hand, are then dumped to text lines on both sides, and those lists are compared. The
 * oracle works on files in the fixture's temporary directory, while our side works on strings in
 * memory. The last test needs no oracle and pins down the writer's size accounting.
 */
#include "platform/archive/tar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/compress/gzip.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/testing/oracle.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::archive {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
namespace oracle = ::vorn::gosem::oracle;

// Returns an empty string when the build fails. ADD_FAILURE records the reason but does not stop
// the test, so SetUp has to check for the empty result.
std::string OracleBinary() {
  const Expected<std::string> binary =
      oracle::BuildOracle(std::string(VORN_SOURCE_DIR) + "/testdata/oracle/main.go",
                          std::string(VORN_BINARY_DIR) + "/oracle", "tar_oracle");
  if (!binary) {
    ADD_FAILURE() << binary.error().message();
    return "";
  }
  return *binary;
}

// 1048576 bytes. The 10 GiB case lies above it, so its data is neither built in memory nor read
// back.
constexpr std::int64_t kDataBound = 1 << 20;

bool HeaderOnly(char type) { return std::string_view("123456").find(type) != std::string_view::npos; }

// 251 does not divide 512, so consecutive tar blocks differ: byte 512 is 512 % 251 = 10, not 0. A
// block that is repeated, dropped or shifted therefore changes the content. `n` must not be
// negative, because the cast would turn it into a huge size.
std::string Pattern(std::int64_t n) {
  std::string out(static_cast<std::size_t>(n), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// What our writer makes of `h` as the oracle makes it: the header, its data and the end of
// the archive for an entry of at most 1 MiB, the header alone for a larger one; or "ERR " and
// the message.
std::string WriteOurs(const TarHeader& h) {
  std::string out;
  StringWriter sink(out);
  TarWriter writer(sink);
  // This return also protects the code below: the case with size -1 passes the bound check, and
  // Pattern(-1) would ask for an enormous string if the header were accepted.
  if (const Status status = writer.WriteHeader(h); !status) {
    return "ERR " + status.error().message();
  }
  if (h.size <= kDataBound) {
    // A kTypeRegA entry whose name ends in a slash, such as "old-dir/", counts as a directory here
    // and so gets no Write call.
    if (!HeaderOnly(h.type == kTypeRegA && h.name.ends_with('/') ? kTypeDir : h.type)) {
      EXPECT_THAT(writer.Write(Pattern(h.size)), IsOk());
    }
    // Close belongs inside the bound. For a larger entry no data was written, and Close would fail
    // because of the missing bytes.
    EXPECT_THAT(writer.Close(), IsOk());
  }
  return out;
}

// Every entry of `archive` as the oracle prints them, then "END" or "ERR <message>".
std::vector<std::string> DumpOurs(std::string_view archive) {
  std::vector<std::string> lines;
  StringReader source(archive);
  TarReader reader(source);
  while (true) {
    Expected<std::optional<TarHeader>> next = reader.Next();
    if (!next) {
      lines.push_back("ERR " + next.error().message());
      return lines;
    }
    if (!*next) {
      lines.push_back("END");
      return lines;
    }
    const TarHeader& h = **next;
    std::vector<std::string> records;
    for (const auto& [key, value] : h.pax_records) records.push_back(key + "=" + value);
    std::string content;
    StringWriter sink(content);
    std::vector<char> buffer(1000);
    // Draining the entry before its line is built means that an entry with broken data adds just
    // the "ERR" line and none of its fields. The 1000-byte buffer is no multiple of 512, so reads
    // of longer entries do not line up with tar blocks.
    if (const Expected<std::uint64_t> copied = Copy(reader, sink, buffer); !copied) {
      lines.push_back("ERR " + copied.error().message());
      return lines;
    }
    // The type is printed as a number from 0 to 255; without the unsigned cast, a byte above 127
    // could come out negative.
    const std::vector<std::string> fields = {
        std::to_string(static_cast<unsigned char>(h.type)), h.name, h.link_name,
        std::to_string(h.size), std::to_string(h.mode), std::to_string(h.uid),
        std::to_string(h.gid), h.user_name, h.group_name, std::to_string(h.modified_seconds),
        std::to_string(h.dev_major), std::to_string(h.dev_minor),
        gosem::JoinStrings(records, "\n"), content};
    std::string line;
    for (const std::string& field : fields) {
      // The first field is a number and so never empty, which makes a non-empty line a valid test
      // for "not the first field". Later empty fields still get their tab and keep their column.
      if (!line.empty()) line += '\t';
      line += oracle::Escape(field);
    }
    lines.push_back(line);
  }
}

// A failed run gives an empty list. That can't equal a DumpOurs result, which ends in "END" or an
// "ERR" line, so the caller's comparison fails as well.
std::vector<std::string> DumpGo(const std::string& binary, const std::string& path) {
  const Expected<std::vector<std::string>> lines = oracle::RunOracle(binary, {"read", path});
  EXPECT_TRUE(lines.has_value()) << lines.error().message();
  return lines ? *lines : std::vector<std::string>{};
}

std::string LongName(std::size_t n, char c = 'n') { return std::string(n, c); }

// Headers whose every field Go's writer must choose the same way: ustar, the ustar prefix,
// PAX for long, non-ASCII or large fields, GNU where PAX cannot hold the mode, and refusals.
std::vector<TarHeader> WriterCases() {
  // The common starting point for most cases. It declares 5 bytes of data, so the cases for
  // directories, links and devices set the size back to 0.
  const auto file = [](std::string name) {
    TarHeader h;
    h.name = std::move(name);
    h.mode = 0644;
    h.size = 5;
    h.uid = 1000;
    h.gid = 1000;
    h.user_name = "user";
    h.group_name = "group";
    h.modified_seconds = 1700000000;
    return h;
  };
  std::vector<TarHeader> cases;
  cases.push_back(file("a.txt"));
  // The path has 60 + 1 + 80 = 141 bytes, too many for the 100-byte name field. Split at the
  // slash, it fits as a 60-byte prefix and an 80-byte name.
  cases.push_back(file(LongName(60, 'd') + "/" + LongName(80, 'f')));  // the ustar prefix
  // With no slash there is nowhere to split, so the prefix field can't help.
  cases.push_back(file(LongName(150)));                                 // PAX path
  // The 120 bytes before the slash would fit the 155-byte prefix, but the 101 after it are one too
  // many for the name field.
  cases.push_back(file(LongName(120, 'd') + "/" + LongName(101, 'f')));  // too long a suffix
  cases.push_back(file("caf\xc3\xa9/na\xc3\xafve.txt"));
  // The explicit length of 8 keeps the NUL and what follows it; built from the bare literal, the
  // string would end after "nul".
  cases.push_back(file(std::string("nul\0name", 8)));
  cases.push_back(file("trailing/"));
  {
    TarHeader h = file("ids");
    // 1 << 30 is 1073741824, while seven octal digits end at 2097151. The gid of -1 has no plain
    // octal form at all.
    h.uid = 1 << 30;
    h.gid = -1;
    h.user_name = LongName(40, 'u');
    h.group_name = "gr\xc3\xbcppe";
    cases.push_back(h);
  }
  {
    TarHeader h = file("big");
    h.size = std::int64_t{10} << 30;  // beyond 11 octal digits
    cases.push_back(h);
  }
  // Zero, a time before 1970, and 17179869184, which is beyond the 8589934591 that eleven octal
  // digits can hold.
  for (const std::int64_t mtime : {std::int64_t{0}, std::int64_t{-100}, std::int64_t{1} << 34}) {
    TarHeader h = file("time");
    h.modified_seconds = mtime;
    cases.push_back(h);
  }
  {
    TarHeader h = file("dir/");
    h.type = kTypeDir;
    h.mode = 0755;
    h.size = 0;
    cases.push_back(h);
  }
  {
    TarHeader h = file("old-dir/");
    h.type = kTypeRegA;
    h.size = 0;
    cases.push_back(h);
  }
  {
    TarHeader h = file("link");
    h.type = kTypeSymlink;
    h.mode = 0777;
    h.size = 0;
    h.link_name = LongName(140, 't');
    cases.push_back(h);
  }
  {
    TarHeader h = file("hard");
    h.type = kTypeLink;
    h.size = 0;
    h.link_name = "a.txt";
    cases.push_back(h);
  }
  {
    TarHeader h = file("setid");
    // Adds up to 07755: setuid, setgid and sticky on top of 0755.
    h.mode = 04755 | 02000 | 01000;
    cases.push_back(h);
  }
  {
    TarHeader h = file("device");
    h.type = kTypeChar;
    h.size = 0;
    h.dev_major = 8;
    h.dev_minor = 1;
    cases.push_back(h);
  }
  {
    TarHeader h = file("gnu-mode");
    h.mode = std::int64_t{1} << 22;  // beyond octal, and PAX has no mode record
    cases.push_back(h);
    // The same header is changed step by step, so this case keeps the large mode, and the one
    // after it also keeps the long link name and large uid.
    h.name = LongName(130, 'g');
    h.link_name = LongName(120, 'l');
    h.uid = std::int64_t{1} << 40;
    cases.push_back(h);
    h.name = std::string("nul\0", 4);
    cases.push_back(h);
  }
  {
    TarHeader h = file("negative");
    h.size = -1;
    cases.push_back(h);
  }
  {
    TarHeader h;
    h.type = kTypeXHeader;
    h.name = "manual";
    cases.push_back(h);
    h.type = kTypeXGlobalHeader;
    h.name = "";
    cases.push_back(h);
    h.name = "global";
    h.size = 3;
    cases.push_back(h);
  }
  return cases;
}

// One line of the oracle's spec: the first twelve fields of a DumpOurs line, in the same order.
// Names may hold a NUL or other unusual bytes, hence the escaping. The order of fields and the
// closing newline are part of the format, as the lines are simply joined.
std::string SpecLine(const TarHeader& h) {
  const std::vector<std::string> fields = {
      std::to_string(static_cast<unsigned char>(h.type)), h.name, h.link_name,
      std::to_string(h.size), std::to_string(h.mode), std::to_string(h.uid),
      std::to_string(h.gid), h.user_name, h.group_name, std::to_string(h.modified_seconds),
      std::to_string(h.dev_major), std::to_string(h.dev_minor)};
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += '\t';
    line += oracle::Escape(field);
  }
  return line + "\n";
}

class TarOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_ = OracleBinary();
    // A fatal failure in SetUp keeps the test body from running, so no test starts an oracle with
    // an empty path.
    ASSERT_FALSE(binary_.empty());
  }
  std::string Path(std::string_view name) const { return dir_.path() + "/" + std::string(name); }
  // The oracle's read of `archive` and ours.
  void ExpectSameRead(const std::string& archive) {
    // Each call uses this same name, so the file holds just the archive being compared.
    const std::string path = Path("read.tar");
    vorn::testing::WriteFile(path, archive);
    EXPECT_EQ(DumpOurs(archive), DumpGo(binary_, path));
  }

  std::string binary_;
  vorn::testing::ScopedTempDir dir_{"tar-oracle"};
};

TEST_F(TarOracle, WriterMakesGoBytesAndBothReadThemAlike) {
  const std::vector<TarHeader> cases = WriterCases();
  std::string spec;
  for (const TarHeader& h : cases) spec += SpecLine(h);
  vorn::testing::WriteFile(Path("spec.txt"), spec);
  ASSERT_TRUE(oracle::RunOracleOutput(binary_, {"write", Path("spec.txt"), dir_.path()}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(SpecLine(cases[i]));
    // Go names its results by the position of the spec line, so the spec and this loop must walk
    // the cases in the same order. Where a header is refused, the file holds "ERR " and the
    // message, and the comparison covers the wording too.
    const std::string go = vorn::testing::ReadFile(Path(std::to_string(i) + ".tar"));
    const std::string ours = WriteOurs(cases[i]);
    EXPECT_EQ(ours, go);
    // Reading back makes sense just for a whole archive: a refusal is plain text, and an entry
    // above the bound is a header without its data.
    if (ours == go && !go.starts_with("ERR ") && cases[i].size <= kDataBound) {
      ExpectSameRead(go);
    }
  }
}

std::string RunTool(const std::string& program, std::vector<std::string> args) {
  process::PosixProcessLauncher launcher;
  process::Command command;
  command.program = program;
  command.args = std::move(args);
  const Expected<process::Result> result = launcher.Run(Context::Background(), command);
  // The message is evaluated just when the check fails, so error() is not called on a successful
  // result. Neither check stops the test; a launch failure yields an empty string.
  EXPECT_TRUE(result.has_value()) << result.error().message();
  if (result) {
    EXPECT_EQ(result->exit_code, 0) << result->captured_stderr;
  }
  return result ? result->captured_stdout : std::string();
}

TEST_F(TarOracle, ReadsGnuTarArchivesAsGoDoes) {
  const std::string tree = Path("tree");
  const std::string deep = tree + "/" + LongName(70, 'a') + "/" + LongName(90, 'b');
  std::filesystem::create_directories(deep);
  vorn::testing::WriteFile(tree + "/short.txt", "short");
  // In the archive this path takes 2 + 70 + 1 + 90 + 1 + 64 = 228 bytes. No slash gives a ustar
  // split: the last leaves a 163-byte prefix, over 155, and the one before it a 155-byte name,
  // over 100.
  vorn::testing::WriteFile(deep + "/" + LongName(60, 'c') + ".txt", Pattern(3000));
  vorn::testing::WriteFile(tree + "/caf\xc3\xa9.txt", "non-ASCII");
  std::filesystem::create_directory(tree + "/empty");
  // The target need not exist. Its 120 bytes overflow the 100-byte link field, so each format has
  // to store it by other means.
  ASSERT_EQ(::symlink(LongName(120, 't').c_str(), (tree + "/link").c_str()), 0);
  // Two names for one inode, so that tar stores the second one it meets as a hard link entry.
  ASSERT_EQ(::link((tree + "/short.txt").c_str(), (tree + "/hard").c_str()), 0);
  ASSERT_EQ(::chmod((tree + "/short.txt").c_str(), 0750), 0);
  for (const std::string format : {"gnu", "oldgnu", "posix"}) {
    SCOPED_TRACE(format);
    const std::string archive = Path(format + ".tar");
    RunTool("tar", {"--format=" + format, "--sort=name", "-cf", archive, "-C", tree, "."});
    const std::string bytes = vorn::testing::ReadFile(archive);
    EXPECT_EQ(DumpOurs(bytes), DumpGo(binary_, archive));
    // The tree gives nine entries, the root included, and "END" makes ten lines. Without this
    // lower bound the test would also pass if both readers stopped early with the same error.
    EXPECT_GT(DumpOurs(bytes).size(), 8u);
  }
}

// A header block as Go's writer makes it for `h`, for archives built by hand.
std::string HeaderBlock(const TarHeader& h) {
  std::string out;
  StringWriter sink(out);
  TarWriter writer(sink);
  EXPECT_THAT(writer.WriteHeader(h), IsOk());
  return out;
}

// Archives Go refuses or reads oddly, which are also the fuzz target's seeds.
std::vector<std::pair<std::string, std::string>> HostileArchives() {
  TarHeader file;
  file.name = "f";
  file.size = 10;
  const std::string header = HeaderBlock(file);
  // Ten bytes of content and 502 of padding fill exactly one 512-byte block.
  const std::string data = "0123456789" + std::string(502, '\0');
  const std::string end(1024, '\0');
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("empty", "");
  out.emplace_back("header only", header);
  out.emplace_back("cut inside the header", header.substr(0, 300));
  out.emplace_back("cut inside the data", header + "01234");
  // All ten content bytes are present here; what is missing is the last 412 bytes of padding.
  out.emplace_back("cut inside the padding", header + data.substr(0, 100));
  out.emplace_back("no end blocks", header + data);
  out.emplace_back("one end block", header + data + end.substr(0, 512));
  // 700 bytes are one whole zero block and 188 bytes of the second.
  out.emplace_back("half an end block", header + data + end.substr(0, 700));
  out.emplace_back("zero block then a header", std::string(512, '\0') + header + data + end);
  std::string bad_sum = header;
  // The name's first byte goes from 'f' to 'g', which raises the real sum by one while the stored
  // checksum stays.
  bad_sum[0] = 'g';
  out.emplace_back("bad checksum", bad_sum + data + end);
  std::string bad_size = header;
  bad_size[124] = '9';
  out.emplace_back("bad octal digit", bad_size + data + end);
  // Builds an extended header followed by its records. `declared` goes into the size field
  // independently of the length of `records`, so a case can promise more bytes than it delivers.
  const auto pax = [&](std::string records, std::int64_t declared) {
    // Built as a regular entry, then retyped with its checksum made again.
    TarHeader x;
    x.name = "PaxHeaders.0/f";
    x.size = declared;
    std::string block = HeaderBlock(x);
    block[156] = kTypeXHeader;
    std::string sum_field(8, ' ');
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
      // The checksum counts its own eight bytes, 148 to 155, as spaces, so what HeaderBlock stored
      // there must not enter the sum.
      sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    }
    char buffer[8];
    // Six digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal. With the
    // NUL this takes seven of the eight bytes.
    std::snprintf(buffer, sizeof buffer, "%06llo", static_cast<unsigned long long>(sum));
    block.replace(148, 8, std::string(buffer, 6) + std::string("\0 ", 2));
    // Pads to a whole block: 10 bytes get 502 more. The outer remainder makes it add nothing when
    // the length is already a multiple of 512.
    records.resize(records.size() + ((512 - records.size() % 512) % 512), '\0');
    return block + records;
  };
  out.emplace_back("PAX path and size", pax("13 path=long\n11 size=3\n", 24) + header + data + end);
  // The record claims 99 bytes where the header declares 10.
  out.emplace_back("PAX bad length", pax("99 path=x\n", 10) + header + data + end);
  // The length of 10 is right, so the missing equals sign is the flaw under test.
  out.emplace_back("PAX no equals", pax("10 pathx\n\n", 10) + header + data + end);
  out.emplace_back("PAX negative size", pax("12 size=-1\n", 11) + header + data + end);
  out.emplace_back("PAX bad mtime", pax("13 mtime=1.x\n", 13) + header + data + end);
  out.emplace_back("PAX fractional mtime", pax("21 mtime=-12.000001\n", 20) + header + data + end);
  out.emplace_back("PAX over 1 MiB",
                   pax(std::string((1 << 20) + 1, '\n'), (1 << 20) + 1) + header + data + end);
  // Declares 5242880 bytes but supplies 1000, padded to 1024, with nothing after them.
  out.emplace_back("PAX over 1 MiB cut short", pax(std::string(1000, '\n'), 5 << 20));
  TarHeader gnu = file;
  gnu.mode = std::int64_t{1} << 22;
  gnu.uid = std::int64_t{1} << 40;
  gnu.name = LongName(130, 'g');
  out.emplace_back("GNU base-256 and long name", HeaderBlock(gnu) + data + end);
  return out;
}

TEST_F(TarOracle, ReadsHostileArchivesAsGoDoes) {
  for (const auto& [name, archive] : HostileArchives()) {
    SCOPED_TRACE(name);
    ExpectSameRead(archive);
  }
}

TEST_F(TarOracle, GzipStreamsCrossBetweenGoAndUs) {
  const std::string data = Pattern(300000) + std::string(100000, 'z');
  std::string ours;
  StringWriter sink(ours);
  Expected<std::unique_ptr<compress::GzipWriter>> writer = compress::GzipWriter::Create(sink, 1);
  ASSERT_TRUE(writer.has_value());
  ASSERT_THAT((*writer)->Write(data), IsOk());
  ASSERT_THAT((*writer)->Close(), IsOk());
  // Gzip members placed one after the other form a valid stream that unpacks to their joined
  // contents, so Go must read past the end of the first.
  vorn::testing::WriteFile(Path("ours.gz"), ours + *compress::Gzip("second member"));
  ASSERT_TRUE(oracle::RunOracleOutput(binary_, {"gunzip", Path("ours.gz"), Path("ours.out")}));
  EXPECT_EQ(vorn::testing::ReadFile(Path("ours.out")), data + "second member");

  vorn::testing::WriteFile(Path("plain"), data);
  ASSERT_TRUE(oracle::RunOracleOutput(binary_, {"gzip", Path("plain"), Path("go.gz")}));
  const std::string go = vorn::testing::ReadFile(Path("go.gz"));
  StringReader source(go);
  Expected<std::unique_ptr<compress::GzipReader>> reader = compress::GzipReader::Create(source);
  ASSERT_TRUE(reader.has_value());
  std::string back;
  StringWriter back_sink(back);
  std::vector<char> buffer(4096);
  EXPECT_THAT(Copy(**reader, back_sink, buffer), HasValue(data.size()));
  EXPECT_EQ(back, data);
}

TEST_F(TarOracle, GoReadsAStreamOfManyMembersWhole) {
  // Many small blocks on several threads, and the default blocks over a large tar.
  const std::string data = Pattern(300000) + std::string(100000, 'z');
  struct Case {
    std::string name;
    std::string plain;
    compress::GzipWriterOptions options;
  };
  std::string tar;
  {
    StringWriter tar_sink(tar);
    TarWriter writer(tar_sink);
    TarHeader h;
    h.name = "large.bin";
    // The extra 99 bytes keep the content from ending on a block boundary.
    h.size = static_cast<std::int64_t>(3 * compress::kGzipBlockBytes + 99);
    h.mode = 0644;
    ASSERT_THAT(writer.WriteHeader(h), IsOk());
    ASSERT_THAT(writer.Write(Pattern(h.size)), IsOk());
    ASSERT_THAT(writer.Close(), IsOk());
  }
  // 400000 bytes in blocks of 4096 make 97 full blocks and a last one of 2688. The output has to
  // come back in input order although three threads are allowed.
  const Case cases[] = {
      {"blocks of 4 KiB", data, {.block_bytes = 4096, .threads = 3}},
      {"a tar over three default blocks", tar, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ours;
    StringWriter sink(ours);
    Expected<std::unique_ptr<compress::GzipWriter>> writer =
        compress::GzipWriter::Create(sink, c.options);
    ASSERT_TRUE(writer.has_value());
    ASSERT_THAT((*writer)->Write(c.plain), IsOk());
    ASSERT_THAT((*writer)->Close(), IsOk());
    vorn::testing::WriteFile(Path("members.gz"), ours);
    ASSERT_TRUE(
        oracle::RunOracleOutput(binary_, {"gunzip", Path("members.gz"), Path("members.out")}));
    EXPECT_EQ(vorn::testing::ReadFile(Path("members.out")), c.plain);
  }
}

TEST(TarWriter, HoldsEachEntryToItsSize) {
  std::string out;
  StringWriter sink(out);
  TarWriter writer(sink);
  TarHeader h;
  h.name = "f";
  h.size = 4;
  ASSERT_THAT(writer.WriteHeader(h), IsOk());
  // The call fails, yet the four bytes that fit are kept: the entry is complete, which is why the
  // next WriteHeader succeeds.
  EXPECT_THAT(writer.Write("abcdef"), ErrorIs("archive/tar: write too long"));
  ASSERT_THAT(writer.WriteHeader(h), IsOk());
  ASSERT_THAT(writer.Write("ab"), IsOk());
  // Both refusals leave the entry open, so the two missing bytes can still be written afterwards.
  EXPECT_THAT(writer.WriteHeader(h), ErrorIs("archive/tar: missed writing 2 bytes"));
  EXPECT_THAT(writer.Close(), ErrorIs("archive/tar: missed writing 2 bytes"));
  ASSERT_THAT(writer.Write("cd"), IsOk());
  ASSERT_THAT(writer.Close(), IsOk());
  // Two entries of one header and one data block each, then two zero blocks at the end: 3072
  // bytes.
  EXPECT_EQ(out.size(), 6u * 512);
  EXPECT_THAT(writer.WriteHeader(h), ErrorIs("archive/tar: write after close"));

  StringReader source(out);
  TarReader reader(source);
  std::vector<char> buffer(16);
  ASSERT_THAT(reader.Next(), HasValue(::testing::Optional(::testing::Field(&TarHeader::name, "f"))));
  // The first entry's data is skipped unread.
  ASSERT_THAT(reader.Next(), HasValue(::testing::Optional(::testing::Field(&TarHeader::size, 4))));
  // The buffer has room for 16 bytes, but a read stops at the entry's end, and the next one
  // returns 0 instead of running on into the following blocks.
  EXPECT_THAT(reader.Read(buffer), HasValue(4u));
  EXPECT_EQ(std::string(buffer.data(), 4), "abcd");
  EXPECT_THAT(reader.Read(buffer), HasValue(0u));
  // The end is reported as an empty optional rather than an error, and asking again gives the same
  // answer.
  EXPECT_THAT(reader.Next(), HasValue(std::optional<TarHeader>()));
  EXPECT_THAT(reader.Next(), HasValue(std::optional<TarHeader>()));
}

}  // namespace
}  // namespace vorn::archive
