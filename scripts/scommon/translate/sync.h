#pragma once
// Catalog synchronisation: Sync brings one catalog up to date for a list of target languages
// through a machine-translation Provider, checking every result against its source before it
// is stored.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommon/translate/registry.h"

namespace vorn::translate {

/// A machine translator of single texts.
class Provider {
 public:
  virtual ~Provider();
  /// What every translation it made records as its provider ("ollama:MODEL").
  virtual std::string Name() const = 0;
  /// `text` from `source` into `target` (language codes), with the entry's context (may be
  /// empty); the bare translation or the reason it failed. The request ends with `ctx`.
  [[nodiscard]] virtual Expected<std::string> Translate(const Context& ctx,
                                                        std::string_view source,
                                                        std::string_view target,
                                                        std::string_view text,
                                                        std::string_view context) = 0;
};

/// Called after each stored machine translation with its key and language; an error ends
/// Sync with that error.
using SyncCallback = std::function<Status(std::string_view key, std::string_view language)>;

/// Brings `catalog` (changed in place; the caller marks it dirty) up to date for `languages`,
/// keys in byte order, each key's languages in the order given: the source language gets a
/// copy of the source on every run; a fixed translation is kept, and so is a current one
/// unless `force`; everything else is translated by `provider` (one call per plain message,
/// one per plural form in form-name order), checked with ValidateSamePlaceholders and stored
/// with the entry's fingerprint and the provider's Name. A failed key and language is appended
/// to `failures` ("KEY (LANG): reason") and the walk goes on. Fails only with "catalog source
/// language is required" (kInvalidArgument, nothing changed) or with `callback`'s error
/// unchanged. Makes one provider call at a time on the caller's thread.
[[nodiscard]] Status Sync(const Context& ctx, Catalog& catalog,
                          std::span<const std::string> languages, Provider& provider, bool force,
                          std::vector<Error>& failures, const SyncCallback& callback = nullptr);

}  // namespace vorn::translate
