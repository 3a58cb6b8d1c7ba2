/*
 * Walks a catalog key by key and, for each requested language, copies the source, keeps what is
 * there or asks the provider for a new translation. A new translation is hashed and checked
 * against its source before it replaces the old one, so a failed attempt leaves the earlier value
 * in place. Such failures are collected and the walk goes on; a callback error ends it, with
 * everything stored so far kept in the catalog.
 */
#include "scripts/scommon/translate/sync.h"

#include <utility>

#include <fmt/format.h>

namespace vorn::translate {

Provider::~Provider() = default;

namespace {

// The source message translated into `target`; the first failing call abandons it.
Expected<Message> TranslateMessage(const Context& ctx, Provider& provider,
                                   std::string_view source_language, std::string_view target,
                                   const Entry& entry) {
  // Built locally and returned only when complete: if the second plural form fails, the first is
  // dropped with it.
  Message out;
  if (!entry.Source.IsPlural()) {
    VORN_ASSIGN_OR_RETURN(out.Text,
                          provider.Translate(ctx, source_language, target, entry.Source.Text,
                                             entry.Context),
                          "");
  } else {
    // Form names in byte order (the map's), so that runs repeat.
    for (const auto& [form, text] : entry.Source.Plural) {
      VORN_ASSIGN_OR_RETURN(std::string translated,
                            provider.Translate(ctx, source_language, target, text, entry.Context),
                            "");
      out.Plural.emplace(form, std::move(translated));
    }
  }
  out.UpdateHash();
  return out;
}

}  // namespace

Status Sync(const Context& ctx, Catalog& catalog, std::span<const std::string> languages,
            Provider& provider, bool force, std::vector<Error>& failures,
            const SyncCallback& callback) {
  if (catalog.SourceLanguage.empty()) return FailInvalid("catalog source language is required");
  const std::string provider_name = provider.Name();
  for (auto& [key, entry] : catalog.Entries) {
    // Covers source and context but no language, so one value serves the whole inner loop, and a
    // changed context alone makes translations stale.
    const std::string fingerprint = entry.SourceFingerprint();
    for (const std::string& language : languages) {
      if (language == catalog.SourceLanguage) {
        // Starts with Fixed false and is handled before the Fixed test below, so even a fixed
        // value of the source language is overwritten.
        Translation copy;
        static_cast<Message&>(copy) = entry.Source;
        copy.SourceHash = fingerprint;
        copy.Provider = "source";
        entry.Translations.insert_or_assign(language, std::move(copy));
        continue;
      }
      if (const auto existing = entry.Translations.find(language);
          existing != entry.Translations.end()) {
        // Tested before `force`, which therefore cannot replace a fixed value.
        if (existing->second.Fixed) continue;
        if (!force && existing->second.SourceHash == fingerprint) continue;
      }
      const std::string where = fmt::format("{} ({})", key, language);
      Expected<Message> translated =
          TranslateMessage(ctx, provider, catalog.SourceLanguage, language, entry);
      if (!translated) {
        failures.push_back(Error::Wrap(where, translated.error()));
        continue;
      }
      if (Status same = ValidateSamePlaceholders(entry.Source, *translated); !same) {
        failures.push_back(Error::Wrap(where, same.error()));
        continue;
      }
      Translation stored;
      // Fills only the Message part (text, forms and hash); the fields of Translation are set
      // separately and Fixed stays false.
      static_cast<Message&>(stored) = std::move(*translated);
      stored.SourceHash = fingerprint;
      stored.Provider = provider_name;
      entry.Translations.insert_or_assign(language, std::move(stored));
      // Runs after the insertion, so a callback that saves the catalog includes this value.
      if (callback) VORN_TRY(callback(key, language), "");
    }
  }
  return Ok();
}

}  // namespace vorn::translate
