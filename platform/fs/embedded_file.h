#pragma once
// The records of files the build embeds into the program (app/static/embed_files.cmake writes
// the tables): one file with its content and checksum, and one node of the tree the files make.

#include <cstdint>
#include <string_view>

namespace vorn::fs {

/// One embedded file: its path inside the embedded tree ("data/mail/en/...", "Europe/Warsaw"),
/// its content and the 32 bytes of the content's SHA-256 as the build computed them, all in
/// static storage.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
  std::string_view sha256;
};

/// One file or directory of an embedded tree, as the build laid the tree out.
struct EmbeddedNode {
  std::string_view path;  // "." for the root
  bool is_dir = false;
  std::string_view data;    // a file's content
  std::string_view sha256;  // and the 32 bytes of its SHA-256, as the build computed them
  // A directory's children: `child_count` positions in the node table from
  // the children table's [first_child] on, sorted by name.
  uint16_t first_child = 0;
  uint16_t child_count = 0;
};

}  // namespace vorn::fs
