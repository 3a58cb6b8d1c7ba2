#pragma once
// The small builder the view document writers share: a record's JSON object member by member in
// field order, with the omission marks of the records, and lists and maps of records whose
// writers may fail. Only the record writers of this package (document, document_catalog,
// portable_view, project) include it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::viewdocument::detail {

/// The members of one record's JSON object, in the order they are added. A member whose
/// writer failed keeps that failure, and the first one kept is what Build gives.
class RecordJson {
 public:
  void Add(std::string_view key, json::Value value) {
    members_.push_back({std::string(key), std::move(value)});
  }
  void Add(std::string_view key, Expected<json::Value> written) {
    if (!written) {
      if (!failure_) failure_ = std::move(written).error();
      return;
    }
    Add(key, std::move(*written));
  }
  /// Left out when the text is empty.
  void AddText(std::string_view key, std::string_view text) {
    if (!text.empty()) Add(key, json::Value(text));
  }
  /// Left out when false.
  void AddFlag(std::string_view key, bool flag) {
    if (flag) Add(key, json::Value(true));
  }

  [[nodiscard]] Expected<json::Value> Build() && {
    if (failure_) return std::unexpected(std::move(*failure_));
    return json::Value(std::move(members_));
  }

 private:
  json::Object members_;
  std::optional<Error> failure_;
};

/// The elements of `list` written by `write` (which gives a json::Value or an Expected of
/// one), in list order; the first failure ends it.
template <class List, class Write>
Expected<json::Value> ListJson(const List& list, Write write) {
  json::Array out;
  out.reserve(list.size());
  for (const auto& element : list) {
    Expected<json::Value> written = write(element);
    if (!written) return std::unexpected(written.error());
    out.push_back(std::move(*written));
  }
  return json::Value(std::move(out));
}

/// An object of the entries of `map` (a map ordered by key in byte order) written by `write`;
/// the first failure ends it.
template <class Map, class Write>
Expected<json::Value> MapJson(const Map& map, Write write) {
  json::Object out;
  out.reserve(map.size());
  for (const auto& [key, entry] : map) {
    Expected<json::Value> written = write(entry);
    if (!written) return std::unexpected(written.error());
    out.push_back({key, std::move(*written)});
  }
  return json::Value(std::move(out));
}

}  // namespace vorn::viewdocument::detail
