/*
 * Keeps translation catalogs in memory and writes them as JSON: the catalog itself, one runtime
 * file per language and a state file. A typical Registry call locks mu_, cleans the path and gets
 * the cached catalog from Load, which reads the file on first use. Changes pass the checks, set
 * the dirty flag and stay in memory until Checkpoint or Flush. Staleness rests on hashes:
 * UpdateHash covers a message, SourceFingerprint adds the context, and a translation is current
 * while its SourceHash equals that fingerprint or it is fixed.
 */
#include "scripts/scommon/translate/registry.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/typecontract/digest.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::translate {
namespace {

std::string Hash(std::string_view text) { return typecontract::Sha256Hex(text); }

Error Invalid(std::string message) { return InvalidArgument(std::move(message)); }

// --- checks ------------------------------------------------------------------------------

bool KeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Dots may separate parts but not begin or end a key: "menu.open" passes, ".menu" and "Menu.open"
// fail. The empty test comes first because front() and back() need at least one character.
Status ValidateKey(std::string_view key) {
  if (key.empty() || key.front() == '.' || key.back() == '.' ||
      !std::all_of(key.begin(), key.end(), KeyChar)) {
    return Fail(Invalid(fmt::format("invalid translation key {}", gosem::Quote(key))));
  }
  return Ok();
}

// A message is either plain text or a set of plural forms, never both. A plural needs a non-empty
// "other", and no further form may be empty: "other" = "files" with "one" = "" passes the first
// check and fails in the loop.
Status ValidateMessage(const Message& m) {
  if (!m.IsPlural()) {
    if (m.Text.empty()) return Fail(Invalid("message text cannot be empty"));
    return Ok();
  }
  const auto other = m.Plural.find("other");
  if (!m.Text.empty() || other == m.Plural.end() || other->second.empty()) {
    return Fail(Invalid("plural message requires an other form and cannot have text"));
  }
  for (const auto& [form, text] : m.Plural) {
    if (text.empty()) return Fail(Invalid("plural form cannot be empty"));
  }
  return Ok();
}

bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The names of every "{{ name }}" in `text`.
std::set<std::string> Placeholders(std::string_view text) {
  std::set<std::string> names;
  // The search resumes one character after the last hit, not after the braces. In "{{{name}}" the
  // first hit at 0 is followed by "{", which starts no name, and the hit at 1 then finds "name".
  for (std::size_t at = text.find("{{"); at != std::string_view::npos;
       at = text.find("{{", at + 1)) {
    std::size_t i = at + 2;
    while (i < text.size() && Space(text[i])) ++i;
    if (i >= text.size() || !NameStart(text[i])) continue;
    const std::size_t start = i;
    while (i < text.size() && NameChar(text[i])) ++i;
    const std::size_t end = i;
    while (i < text.size() && Space(text[i])) ++i;
    // A name must run up to the closing braces with only white space between: "{{ name }}" counts,
    // "{{first name}}" does not. At the end of the text substr gives a shorter piece, which fails
    // the comparison.
    if (text.substr(i, 2) != "}}") continue;
    names.emplace(text.substr(start, end - start));
  }
  return names;
}

// Compares sets, so order and repetition do not matter. With equal sizes, finding each wanted name
// proves the sets equal: {a, b} against {a, c} passes the size test and then reports b, while {a}
// against {a, b} fails on size.
Status ComparePlaceholders(std::string_view source, std::string_view other) {
  const std::set<std::string> want = Placeholders(source);
  const std::set<std::string> got = Placeholders(other);
  if (want.size() != got.size()) return Fail(Invalid("translation changed placeholders"));
  for (const std::string& name : want) {
    if (!got.contains(name)) {
      return Fail(Invalid(fmt::format("translation is missing placeholder {{{{{}}}}}", name)));
    }
  }
  return Ok();
}

// --- files ---------------------------------------------------------------------------------

json::Value MessageJson(const Message& m) {
  json::Value out(json::Object{});
  if (!m.Text.empty()) out.Add("text", m.Text);
  if (!m.Plural.empty()) out.Add("plural", json::Value::FromMap(m.Plural));
  out.Add("hash", m.Hash);
  return out;
}

json::Value CatalogJson(const Catalog& catalog) {
  json::Value entries(json::Object{});
  for (const auto& [key, entry] : catalog.Entries) {
    json::Value e(json::Object{});
    e.Add("source", MessageJson(entry.Source));
    if (!entry.Context.empty()) e.Add("context", entry.Context);
    if (!entry.Translations.empty()) {
      json::Value translations(json::Object{});
      for (const auto& [language, t] : entry.Translations) {
        json::Value v = MessageJson(t);
        v.Add("sourceHash", t.SourceHash);
        if (!t.Provider.empty()) v.Add("provider", t.Provider);
        if (t.Fixed) v.Add("fixed", true);
        translations.Add(language, std::move(v));
      }
      e.Add("translations", std::move(translations));
    }
    entries.Add(key, std::move(e));
  }
  json::Value out(json::Object{});
  // Must stay equal to the version Load accepts, or the written catalog could not be read back.
  out.Add("version", 1);
  out.Add("sourceLanguage", catalog.SourceLanguage);
  out.Add("entries", std::move(entries));
  return out;
}

std::string Encode(const json::Value& value) {
  return json::Write(value, json::WriteOptions{.layout = json::Layout::kIndented,
                                               .final_newline = true});
}

// Replaces the file with `value`'s text unless it already holds exactly that text; with
// fs::Links::kNone through no link on the way.
Status WriteJsonAtomically(fs::FileSystem& disk, std::string_view path, const json::Value& value,
                           fs::Links links = fs::Links::kFollow) {
  const bool no_links = links == fs::Links::kNone;
  VORN_ASSIGN_OR_RETURN(const std::string abs, fs::Abs(path), "");
  const std::string name = fs::DiskName(abs);
  const std::string dir = gosem::Dir(name);
  VORN_TRY(no_links ? disk.MakeDirsNoLinks(dir, 0755) : disk.MakeDirs(dir, 0755), "");
  const std::string text = Encode(value);
  // A failed read, such as for a file that does not exist yet, counts as different and leads to
  // the write. An identical file is left untouched, so repeated flushes without changes do not
  // rewrite it.
  if (const Expected<std::string> old =
          no_links ? disk.ReadFileNoLinks(name, text.size()) : disk.ReadFile(name);
      old && *old == text) {
    return Ok();
  }
  const fs::WriteOptions options{.temp_prefix = ".translation-"};
  return no_links ? disk.WriteFileNoLinks(name, text, 0600, options)
                  : disk.WriteFile(name, text, 0600, options);
}

// Fills `m` in place and leaves members that are missing or null as they were; a null value as a
// whole is accepted too. The stored hash is taken as it stands, not computed again from the text.
Status DecodeMessage(const json::Value& v, Message& m) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return Fail(Invalid("json: cannot unmarshal into a message"));
  if (const json::Value* text = v.FindFold("text"); text && !text->is_null()) {
    VORN_ASSIGN_OR_RETURN(const std::string_view s, text->AsString(), "");
    m.Text = std::string(s);
  }
  if (const json::Value* plural = v.FindFold("plural"); plural && !plural->is_null()) {
    const json::Object* forms = plural->IfObject();
    if (forms == nullptr) return Fail(Invalid("json: cannot unmarshal plural forms"));
    for (const auto& member : *forms) {
      VORN_ASSIGN_OR_RETURN(const std::string_view s, member.value.AsString(), "");
      m.Plural[std::string(member.key)] = std::string(s);
    }
  }
  if (const json::Value* hash = v.FindFold("hash"); hash && !hash->is_null()) {
    VORN_ASSIGN_OR_RETURN(const std::string_view s, hash->AsString(), "");
    m.Hash = std::string(s);
  }
  return Ok();
}

// `v` may be a null pointer, which is what a lookup of an absent member yields; `out` then keeps
// its value.
Status DecodeString(const json::Value* v, std::string& out) {
  if (v == nullptr || v->is_null()) return Ok();
  VORN_ASSIGN_OR_RETURN(const std::string_view s, v->AsString(), "");
  out = std::string(s);
  return Ok();
}

Status DecodeCatalog(const json::Value& root, Catalog& catalog) {
  if (!root.is_object()) return Fail(Invalid("json: cannot unmarshal into a catalog"));
  if (const json::Value* version = root.FindFold("version"); version && !version->is_null()) {
    VORN_ASSIGN_OR_RETURN(catalog.Version, version->AsInt64(), "");
  }
  VORN_TRY(DecodeString(root.FindFold("sourceLanguage"), catalog.SourceLanguage), "");
  const json::Value* entries = root.FindFold("entries");
  if (entries == nullptr || entries->is_null()) return Ok();
  const json::Object* members = entries->IfObject();
  if (members == nullptr) return Fail(Invalid("json: cannot unmarshal entries"));
  for (const auto& member : *members) {
    Entry entry;
    const json::Value& e = member.value;
    // A null entry is allowed and is stored under its key with default members; a number, string
    // or list is refused.
    if (!e.is_null() && !e.is_object()) return Fail(Invalid("json: cannot unmarshal an entry"));
    if (e.is_object()) {
      if (const json::Value* source = e.FindFold("source")) {
        VORN_TRY(DecodeMessage(*source, entry.Source), "");
      }
      VORN_TRY(DecodeString(e.FindFold("context"), entry.Context), "");
      const json::Value* translations = e.FindFold("translations");
      if (translations != nullptr && !translations->is_null()) {
        const json::Object* langs = translations->IfObject();
        if (langs == nullptr) return Fail(Invalid("json: cannot unmarshal translations"));
        for (const auto& lang : *langs) {
          Translation t;
          VORN_TRY(DecodeMessage(lang.value, t), "");
          // DecodeMessage also accepts null, which has no members to look up, so the remaining
          // fields are read only from an object.
          if (lang.value.is_object()) {
            VORN_TRY(DecodeString(lang.value.FindFold("sourceHash"), t.SourceHash), "");
            VORN_TRY(DecodeString(lang.value.FindFold("provider"), t.Provider), "");
            if (const json::Value* fixed = lang.value.FindFold("fixed");
                fixed && !fixed->is_null()) {
              VORN_ASSIGN_OR_RETURN(t.Fixed, fixed->AsBool(), "");
            }
          }
          entry.Translations[std::string(lang.key)] = std::move(t);
        }
      }
    }
    catalog.Entries[std::string(member.key)] = std::move(entry);
  }
  return Ok();
}

// The state file beside the catalog: the hash of the cleaned path and ".state.json".
std::string CacheStatePath(const std::string& path) {
  // The hash covers the whole path, not just the file name, so two catalogs in one directory get
  // separate state files. The same file reached by a relative and an absolute path gets two
  // different names.
  return gosem::Join({gosem::Dir(path), Hash(path) + ".state.json"});
}

// Records for each key the present source fingerprint and, per language, the fingerprint its
// translation was made from. Where the two differ, the translation is out of date unless it is
// fixed.
Status WriteCacheState(fs::FileSystem& disk, const std::string& path, const Catalog& catalog,
                       fs::Links links) {
  json::Value entries(json::Object{});
  for (const auto& [key, entry] : catalog.Entries) {
    json::Value languages(json::Object{});
    for (const auto& [language, t] : entry.Translations) languages.Add(language, t.SourceHash);
    json::Value e(json::Object{});
    e.Add("sourceHash", entry.SourceFingerprint());
    e.Add("languages", std::move(languages));
    entries.Add(key, std::move(e));
  }
  json::Value out(json::Object{});
  out.Add("version", 1);
  out.Add("entries", std::move(entries));
  return WriteJsonAtomically(disk, CacheStatePath(path), out, links);
}

// A fixed translation stays in use after its source or context changes; any other is dropped from
// runtime files until its SourceHash matches again.
bool Current(const Translation& t, const std::string& fingerprint) {
  return t.Fixed || t.SourceHash == fingerprint;
}

json::Value MessageValue(const Message& m) {
  if (m.IsPlural()) return json::Value::FromMap(m.Plural);
  return json::Value(m.Text);
}

}  // namespace

// The "text:" and "plural:" prefixes keep the two kinds apart. Forms "one" = "file" and "other" =
// "files" are hashed as "plural:one=file\nother=files\n". Changing this layout changes the stored
// hashes and with them the fingerprints, so existing translations that are not fixed would count
// as stale.
void Message::UpdateHash() {
  if (!IsPlural()) {
    // Inside Message the bare name Hash is the member, so the function needs its namespace.
    Hash = translate::Hash("text:" + Text);
    return;
  }
  std::string canonical = "plural:";
  for (const auto& [form, text] : Plural) canonical += form + "=" + text + "\n";
  Hash = translate::Hash(canonical);
}

// Uses the stored Source.Hash, so UpdateHash must have run on the source after its last change. A
// new context alone also gives a new fingerprint.
std::string Entry::SourceFingerprint() const {
  return Hash(Source.Hash + "\ncontext:" + Context);
}

Status ValidateSamePlaceholders(const Message& source, const Message& other) {
  if (source.IsPlural() != other.IsPlural()) {
    return Fail(Invalid("translation changed message type"));
  }
  if (!source.IsPlural()) return ComparePlaceholders(source.Text, other.Text);
  // Goes through the source's forms, each of which must exist in `other` with the same
  // placeholders. A language may have further forms of its own, such as "few".
  for (const auto& [form, text] : source.Plural) {
    const auto it = other.Plural.find(form);
    if (it == other.Plural.end()) {
      return Fail(Invalid(fmt::format("missing plural form {}", gosem::Quote(form))));
    }
    if (Status same = ComparePlaceholders(text, it->second); !same) {
      return Fail(Wrapf(same.error(), "plural form {}", gosem::Quote(form)));
    }
  }
  return Ok();
}

Status WriteRuntimeCatalogs(fs::FileSystem& disk, std::string_view runtime_path,
                            const Catalog& catalog, std::span<const std::string> languages) {
  const std::string path = gosem::Clean(runtime_path);
  // Only the extension is cut: "locales/app.json" gives the stem "locales/app", and the file for
  // "pl" becomes "locales/app.pl.json".
  const std::string stem = path.substr(0, path.size() - gosem::Ext(path).size());
  for (const std::string& language : languages) {
    json::Value out(json::Object{});
    for (const auto& [key, entry] : catalog.Entries) {
      const std::string fingerprint = entry.SourceFingerprint();
      const auto t = entry.Translations.find(language);
      // A missing or stale translation falls back to the source message, so each runtime file has
      // the full set of keys. The source language gets its own texts the same way.
      const bool translated = t != entry.Translations.end() && Current(t->second, fingerprint);
      out.Add(key, MessageValue(translated ? static_cast<const Message&>(t->second) : entry.Source));
    }
    VORN_TRY(WriteJsonAtomically(disk, stem + "." + language + ".json", out), "");
  }
  return Ok();
}

// Callers hold mu_ and pass a cleaned path, since the path is the cache key. A file that does not
// exist gives an empty catalog; any other read error is returned. The cache is filled last, so a
// catalog that fails to parse is not kept and the next call reads the file again.
Expected<Registry::Cached*> Registry::Load(const std::string& path) {
  if (auto it = catalogs_.find(path); it != catalogs_.end()) return &it->second;
  Cached cached;
  const Expected<std::string> text = catalog_links_ == fs::Links::kNone
                                         ? fs::ReadFileNoLinksAt(disk_, path)
                                         : fs::ReadFileAt(disk_, path);
  if (!text && text.error().code() != ErrorCode::kNotFound) {
    return Fail(Wrapf(text.error(), "read translation catalog {}", path));
  }
  if (text) {
    Expected<json::Value> root = json::Parse(*text);
    Status decoded = root ? DecodeCatalog(*root, cached.catalog) : Status(std::unexpected(root.error()));
    if (!decoded) return Fail(Wrapf(decoded.error(), "parse translation catalog {}", path));
    if (cached.catalog.Version != 1) {
      return FailInvalid("unsupported translation catalog version {} in {}", cached.catalog.Version,
                         path);
    }
  }
  return &catalogs_.emplace(path, std::move(cached)).first->second;
}

void Registry::SetRuntimePath(std::string_view catalog, std::string_view runtime) {
  const std::lock_guard lock(mu_);
  // Both paths are cleaned like those given to Load, because Flush looks up the runtime path by
  // the catalog's cache key.
  runtime_paths_[gosem::Clean(catalog)] = gosem::Clean(runtime);
}

// Takes no lock here, as DefineWithContext does so itself.
Status Registry::Define(std::string_view catalog, std::string_view source_language,
                        const Definitions& definitions) {
  return DefineWithContext(catalog, source_language, "", definitions);
}

Status Registry::DefineWithContext(std::string_view catalog, std::string_view source_language,
                                   std::string_view context, const Definitions& definitions) {
  const std::lock_guard lock(mu_);
  VORN_ASSIGN_OR_RETURN(Cached* const cached, Load(gosem::Clean(catalog)), "");
  // Within Registry the plain name Catalog is the method, so the type has to be qualified.
  translate::Catalog& c = cached->catalog;
  // The first definition sets the source language of a new catalog; later calls must use the same
  // one.
  if (!c.SourceLanguage.empty() && c.SourceLanguage != source_language) {
    return FailInvalid("catalog {} uses source language {}, not {}", catalog,
                       gosem::Quote(c.SourceLanguage), gosem::Quote(source_language));
  }
  c.SourceLanguage = std::string(source_language);
  for (const auto& [key, definition] : definitions) {
    VORN_TRY(ValidateKey(key), "");
    VORN_TRY(ValidateMessage(definition), key);
    Message message = definition;
    // The hash has to be computed before the comparison below, which decides by hash and context
    // whether anything changed. An unchanged definition leaves the dirty flag alone.
    message.UpdateHash();
    auto it = c.Entries.find(key);
    if (it != c.Entries.end() && it->second.Source.Hash == message.Hash &&
        it->second.Context == context) {
      continue;
    }
    if (it == c.Entries.end()) it = c.Entries.emplace(key, Entry{}).first;
    // Existing translations are kept. The new source gives a new fingerprint, so those that are
    // not fixed become stale and runtime files show the source text meanwhile.
    it->second.Source = std::move(message);
    it->second.Context = std::string(context);
    cached->dirty = true;
  }
  return Ok();
}

// The key must already be defined, because the text is checked against the source's kind and
// placeholders and takes its fingerprint. An existing translation for that language is replaced,
// whether or not it was fixed.
Status Registry::DefineFixed(std::string_view catalog, std::string_view language,
                             const Definitions& definitions) {
  const std::lock_guard lock(mu_);
  VORN_ASSIGN_OR_RETURN(Cached* const cached, Load(gosem::Clean(catalog)), "");
  if (language.empty()) return FailInvalid("fixed translation language is required");
  for (const auto& [key, definition] : definitions) {
    const auto it = cached->catalog.Entries.find(key);
    if (it == cached->catalog.Entries.end()) {
      return FailInvalid("cannot set fixed translation for undefined key {}", gosem::Quote(key));
    }
    VORN_TRY(ValidateMessage(definition), key);
    VORN_TRY(ValidateSamePlaceholders(it->second.Source, definition), key);
    Translation t;
    // Copies the Message part only; the fields that Translation adds are set one by one below.
    static_cast<Message&>(t) = definition;
    t.UpdateHash();
    t.SourceHash = it->second.SourceFingerprint();
    t.Provider = "manual";
    t.Fixed = true;
    it->second.Translations[std::string(language)] = std::move(t);
    cached->dirty = true;
  }
  return Ok();
}

// Hands out the cached object itself. Changes made through the pointer are not noticed here, so
// the caller has to report them with MarkDirty. The lock covers the lookup, not later use of the
// pointer.
Expected<Catalog*> Registry::Catalog(std::string_view catalog) {
  const std::lock_guard lock(mu_);
  VORN_ASSIGN_OR_RETURN(Cached* const cached, Load(gosem::Clean(catalog)), "");
  return &cached->catalog;
}

void Registry::MarkDirty(std::string_view catalog) {
  const std::lock_guard lock(mu_);
  // A catalog that was not loaded has nothing to save, so the call does nothing.
  if (auto it = catalogs_.find(gosem::Clean(catalog)); it != catalogs_.end()) {
    it->second.dirty = true;
  }
}

Status Registry::WriteCatalog(const std::string& path, const translate::Catalog& catalog) {
  return WriteJsonAtomically(disk_, path, CatalogJson(catalog), catalog_links_);
}

// Saves the catalog file at once, whether or not it is marked dirty. Runtime files are left to
// Flush.
Status Registry::Checkpoint(std::string_view catalog) {
  const std::lock_guard lock(mu_);
  const std::string path = gosem::Clean(catalog);
  VORN_ASSIGN_OR_RETURN(Cached* const cached, Load(path), "");
  VORN_TRY(WriteCatalog(path, cached->catalog), "");
  cached->dirty = false;
  return Ok();
}

// Removes nothing; it lists the candidates, and ApplyPrune deletes them. With prefix "menu." and
// "menu.open" in `keep`, a catalog of "menu.close", "menu.open" and "page.title" gives just
// "menu.close".
Expected<std::vector<std::string>> Registry::Prune(std::string_view catalog,
                                                   std::string_view prefix,
                                                   const std::set<std::string>& keep) {
  const std::lock_guard lock(mu_);
  VORN_ASSIGN_OR_RETURN(Cached* const cached, Load(gosem::Clean(catalog)), "");
  std::vector<std::string> keys;
  for (const auto& [key, entry] : cached->catalog.Entries) {
    if (key.starts_with(prefix) && !keep.contains(key)) keys.push_back(key);
  }
  return keys;
}

Status Registry::ApplyPrune(std::string_view catalog, std::span<const std::string> keys) {
  const std::lock_guard lock(mu_);
  VORN_ASSIGN_OR_RETURN(Cached* const cached, Load(gosem::Clean(catalog)), "");
  // Erasing an absent key has no effect, so a list from an earlier Prune may be applied even if
  // some keys are gone by then.
  for (const std::string& key : keys) cached->catalog.Entries.erase(key);
  if (!keys.empty()) cached->dirty = true;
  return Ok();
}

// Goes through the loaded catalogs and stops at the first error, leaving the later ones for
// another call.
Status Registry::Flush() {
  const std::lock_guard lock(mu_);
  for (auto& [path, cached] : catalogs_) {
    if (cached.dirty) VORN_TRY(WriteCatalog(path, cached.catalog), "");
    // Collects the source language and each language with at least one translation; the set
    // removes duplicates and sorts them.
    std::set<std::string> languages{cached.catalog.SourceLanguage};
    for (const auto& [key, entry] : cached.catalog.Entries) {
      for (const auto& [language, t] : entry.Translations) languages.insert(language);
    }
    const std::vector<std::string> sorted(languages.begin(), languages.end());
    const auto runtime = runtime_paths_.find(path);
    // Runtime files are brought up to date even for a catalog that is not dirty, for instance when
    // its runtime path was set after the last save. Without such a path they are placed beside the
    // catalog.
    VORN_TRY(WriteRuntimeCatalogs(disk_, runtime == runtime_paths_.end() ? path : runtime->second,
                                  cached.catalog, sorted),
             "");
    if (cached.dirty) VORN_TRY(WriteCacheState(disk_, path, cached.catalog, catalog_links_), "");
    // Cleared only after all writes succeeded, so a failure on the way leaves the catalog dirty
    // and the next Flush tries again.
    cached.dirty = false;
  }
  return Ok();
}

}  // namespace vorn::translate
