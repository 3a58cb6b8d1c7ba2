#pragma once
// Translation catalogs and their Registry: one JSON file per catalog holding, per translation
// key, the source message, an optional context and one translation per language, with content
// hashes that tell which translations are stale. A Registry lives for one run: it loads each
// catalog at most once, applies definitions in memory and writes everything back with Flush,
// together with the per-language runtime catalogs and each catalog's cache state.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::translate {

/// A source text or a translated text: plain (`Text`) or plural (`Plural`, form to text).
struct Message {
  std::string Text;
  std::map<std::string, std::string> Plural;
  /// SHA-256 of the canonical text, 64 lower-case hexadecimal digits.
  std::string Hash;

  bool IsPlural() const { return !Plural.empty(); }
  /// Sets Hash from the canonical text ("text:" and the text, or "plural:" and one
  /// "form=text\n" per form in byte order).
  void UpdateHash();
};

/// One language's value of an entry.
struct Translation : Message {
  /// The entry's fingerprint when this translation was made.
  std::string SourceHash;
  /// "source", "manual" or the machine provider's name.
  std::string Provider;
  /// A native-speaker value that synchronisation never replaces.
  bool Fixed = false;
};

/// One translation key.
struct Entry {
  Message Source;
  std::string Context;
  std::map<std::string, Translation> Translations;

  /// SHA-256 of the source hash, "\ncontext:" and the context.
  std::string SourceFingerprint() const;
};

struct Catalog {
  int64_t Version = 1;
  std::string SourceLanguage;
  std::map<std::string, Entry> Entries;
};

/// Translation key to message, as ParseDefinitions gives them; hashes are recomputed.
using Definitions = std::map<std::string, Message>;

/// The catalogs of one run. Catalog paths are cleaned lexically before use; relative ones are
/// opened against the process's working directory. Every operation holds the registry's lock
/// for its whole length, file writes included. Files are reached through the file system given
/// at construction (standing for "/"), which must outlive the registry. `catalog_links` says
/// how the catalogs and their cache states are reached: fs::Links::kNone where they are the
/// tool's own state (the generator's cache under .vorn/cache/translations), so that a link on
/// the way is refused ("open PATH: too many levels of symbolic links") and nothing is read or
/// written through it; runtime catalogs are reached as every name is.
class Registry {
 public:
  explicit Registry(fs::FileSystem& disk, fs::Links catalog_links = fs::Links::kFollow)
      : disk_(disk), catalog_links_(catalog_links) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  /// The file system the catalogs are reached through.
  fs::FileSystem& disk() const { return disk_; }

  /// Records where the runtime catalogs of `catalog` go; loads nothing.
  void SetRuntimePath(std::string_view catalog, std::string_view runtime);
  /// DefineWithContext with an empty context.
  [[nodiscard]] Status Define(std::string_view catalog, std::string_view source_language,
                              const Definitions& definitions);
  /// Adds or updates source entries. Errors: the load's; "catalog %s uses source language
  /// %q, not %q"; "invalid translation key %q"; "KEY: " and the message check's error.
  [[nodiscard]] Status DefineWithContext(std::string_view catalog,
                                         std::string_view source_language,
                                         std::string_view context, const Definitions& definitions);
  /// Stores fixed translations of existing keys. Errors: the load's; "fixed translation
  /// language is required"; "cannot set fixed translation for undefined key %q"; "KEY: " and
  /// the message or placeholder check's error.
  [[nodiscard]] Status DefineFixed(std::string_view catalog, std::string_view language,
                                   const Definitions& definitions);
  /// The loaded catalog itself; whoever changes it calls MarkDirty and is its only user
  /// meanwhile.
  [[nodiscard]] Expected<translate::Catalog*> Catalog(std::string_view catalog);
  void MarkDirty(std::string_view catalog);
  /// Writes the catalog file now and marks it clean.
  [[nodiscard]] Status Checkpoint(std::string_view catalog);
  /// The keys beginning with `prefix` that `keep` lacks, in byte order; changes nothing.
  [[nodiscard]] Expected<std::vector<std::string>> Prune(std::string_view catalog,
                                                         std::string_view prefix,
                                                         const std::set<std::string>& keep);
  /// Removes the keys; a non-empty list marks the catalog dirty.
  [[nodiscard]] Status ApplyPrune(std::string_view catalog, std::span<const std::string> keys);
  /// For every loaded catalog in path order: the catalog file when dirty, the runtime
  /// catalogs of the source language and every translated language (at the recorded runtime
  /// path, else beside the catalog), the cache state when dirty; then clean. The first
  /// failure ends it, that catalog staying dirty.
  [[nodiscard]] Status Flush();

 private:
  struct Cached {
    translate::Catalog catalog;
    bool dirty = false;
  };
  // The loaded catalog under the cleaned path, loaded now when it is not yet.
  Expected<Cached*> Load(const std::string& path);
  Status WriteCatalog(const std::string& path, const translate::Catalog& catalog);

  fs::FileSystem& disk_;
  const fs::Links catalog_links_;
  std::mutex mu_;
  std::map<std::string, Cached> catalogs_;           // guarded by mu_
  std::map<std::string, std::string> runtime_paths_;  // guarded by mu_
};

/// Writes one runtime catalog per language (the runtime path without its extension, ".",
/// the language and ".json"), each key's current translation or else its source; the first
/// failure ends it.
[[nodiscard]] Status WriteRuntimeCatalogs(fs::FileSystem& disk, std::string_view runtime_path,
                                          const Catalog& catalog,
                                          std::span<const std::string> languages);

/// That `other` keeps the message type, the plural forms and the placeholders of `source`:
/// "translation changed message type", "missing plural form %q", "plural form %q: %w",
/// "translation changed placeholders", "translation is missing placeholder {{%s}}".
[[nodiscard]] Status ValidateSamePlaceholders(const Message& source, const Message& other);

}  // namespace vorn::translate
