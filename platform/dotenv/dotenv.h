#pragma once
// The one dotenv reader and writer of vorn, used for project environment files, deployment
// files and worker files. Parse turns file text into ordered entries, Format turns entries
// back into text that Parse reads as the same entries, and Read / WriteFile do the same
// through the file-system layer.
//
// The dialect:
//  - The text is read line by line; "\r\n" counts as "\n" and a UTF-8 byte-order mark at the
//    very start is ignored. Blank lines and lines whose first non-blank character is "#" are
//    comments. Blanks are spaces and tabs.
//  - An assignment is: optional blanks, an optional "export" followed by blanks, the name,
//    optional blanks, "=", optional blanks, the value. Names match [A-Za-z_][A-Za-z0-9_]*;
//    anything else ("1X", "A-B", "a.b") is an error, as is a line without "=".
//  - An unquoted value runs to the end of the line. A "#" that follows a blank starts a
//    comment ("a #b" is "a", "a#b" is "a#b"; "K= #x" is empty, "K=#x" is "#x"); the value is
//    trimmed of blanks. Backslashes are literal. References are expanded.
//  - A single-quoted value ('...') is taken literally up to the next single quote, newlines
//    included: no escapes, no references. It cannot contain a single quote.
//  - A double-quoted value ("...") runs up to the next unescaped double quote, newlines
//    included. Escapes: \n \r \t give line feed, carriage return and tab; \\ \" \$ \` \! \'
//    give the character after the backslash; any other backslash is kept as written ("\q"
//    stays "\q"). References are expanded; "\$" is a literal dollar sign.
//  - After a closing quote only blanks and a "#" comment may follow on that line.
//  - References: "${NAME}" and "$NAME" (the longest run of name characters) are replaced by
//    the value of NAME among the entries before them in the same file; an unknown name gives
//    the empty text. The process environment is never consulted. A "$" not followed by "{" or
//    a name start is literal ("$5", "a$"); "${" not followed by a name and "}" is an error.
//  - Entries keep the order of the file. A name assigned twice keeps the position of its
//    first assignment and takes the value of its last; references in between see the value
//    at that point.
//  - Errors name the line where the offending assignment (or the unterminated quote) starts:
//    "path:line: message" when a path is given, "line N: message" otherwise; code
//    kInvalidArgument.
//  - Expansion is bounded, so a few hundred bytes of references cannot expand to gigabytes:
//    one value may expand to at most kMaxValueBytes ("expanded value of \"NAME\" too large
//    (over N bytes)") and all the values of one file together, every assignment counted, to
//    at most kMaxExpandedBytes ("expanded values too large in total at \"NAME\" (over N
//    bytes)"). The work done is linear in the bytes produced: "A=${A}:more" extends A in
//    place instead of copying it.
//  - At most kMaxEntries names may be assigned ("too many variables at \"NAME\" (over N)").
//    This and the expansion bounds name the line and have code kResourceExhausted.
//  - Files are read only up to kMaxFileBytes: a larger one fails with "read NAME: file too
//    large (over N bytes)" (kResourceExhausted) before its text is read whole.

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::dotenv {

/// The largest file Read accepts (and WriteFile writes), in bytes.
inline constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;
/// The largest expanded value of one assignment, in bytes.
inline constexpr std::size_t kMaxValueBytes = std::size_t{4} << 20;
/// The largest total of the expanded values of one text, in bytes: every assignment counts,
/// also one whose name is assigned again later.
inline constexpr std::size_t kMaxExpandedBytes = std::size_t{8} << 20;

/// The most names one text may assign. Beyond keeping memory proportional to real files,
/// this bounds the time of loading a file into the process environment, where every
/// variable set costs time proportional to those already set.
inline constexpr std::size_t kMaxEntries = 4096;

/// One assignment of a dotenv file.
struct Entry {
  std::string key;
  std::string value;

  friend bool operator==(const Entry&, const Entry&) = default;
};

/// True for names of the form [A-Za-z_][A-Za-z0-9_]*.
bool IsValidName(std::string_view name);

/// The entries of a dotenv text, in file order (see the dialect above). `path`, when not
/// empty, is the file's name as messages should show it.
[[nodiscard]] Expected<std::vector<Entry>> Parse(std::string_view text, std::string_view path = "");

/// Reads and parses the file `rel` of `dir`. The read's error is returned unchanged (a
/// missing file is kNotFound; a name leaving the directory wraps confined::ErrPathOutside(); a
/// file over kMaxFileBytes fails as fs::FileReader::ReadFile says); parse errors name `shown`,
/// or `rel` when it is empty.
[[nodiscard]] Expected<std::vector<Entry>> Read(const fs::FileReader& dir, std::string_view rel,
                                                std::string_view shown = "");

/// One "KEY=value" line per entry, in order, each ending in "\n". A value made only of
/// letters, digits and "_-./:@%+,=" is written bare; the empty value as nothing; any other
/// value in double quotes with \\ \" \$ \n \r escaped. Parse of the result gives back exactly
/// the entries. Fails on what could not be read back as given: an invalid name or a name
/// given twice (kInvalidArgument); more than kMaxEntries entries, a value over kMaxValueBytes
/// or values over kMaxExpandedBytes together (kResourceExhausted, worded as Parse words it,
/// without a line).
[[nodiscard]] Expected<std::string> Format(std::span<const Entry> entries);

/// Formats the entries and writes them to `rel` of `dir` with WriteFile's atomic
/// replacement and exactly the permission bits `mode` (0600 unless told otherwise: these
/// files hold secrets). A text over kMaxFileBytes, which Read would refuse, is not written:
/// "write rel: file too large (over N bytes)" (kResourceExhausted).
[[nodiscard]] Status WriteFile(fs::FileSystem& dir, std::string_view rel,
                               std::span<const Entry> entries, mode_t mode = 0600);

}  // namespace vorn::dotenv
