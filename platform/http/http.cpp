/*
 * Implements header storage and the request's cookie and path value lookups. Header methods all
 * pass the key through CanonicalHeaderKey before touching the map, so "cookie" and "Cookie" reach
 * the same field.
 */
#include "platform/http/http.h"

#include <algorithm>

namespace vorn::http {

std::string CanonicalHeaderKey(std::string_view key) {
  const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  std::string out(key);
  // A key with any other byte keeps its case, so "a_b" and "A_b" are different fields.
  if (!plain) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A hyphen starts a new word: "x-rEQ-id" becomes "X-Req-Id".
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view key) const {
  const auto* values = Values(key);
  return values == nullptr || values->empty() ? std::string() : values->front();
}

void Header::Set(std::string_view key, std::string value) {
  fields_[CanonicalHeaderKey(key)] = {std::move(value)};
}

void Header::Add(std::string_view key, std::string value) {
  fields_[CanonicalHeaderKey(key)].push_back(std::move(value));
}

void Header::Del(std::string_view key) { fields_.erase(CanonicalHeaderKey(key)); }

const std::vector<std::string>* Header::Values(std::string_view key) const {
  auto it = fields_.find(CanonicalHeaderKey(key));
  // Points into the map, so the result must not be used after the field is deleted.
  return it == fields_.end() ? nullptr : &it->second;
}

const Cookie* Request::FindCookie(std::string_view name) const {
  for (const Cookie& c : cookies) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

std::string Request::PathValue(std::string_view name) const {
  for (const auto& [key, value] : path_values_) {
    if (key == name) return value;
  }
  return "";
}

void Request::SetPathValue(std::string_view name, std::string value) {
  // Overwriting in place keeps one entry per name, so the first match in PathValue is the only
  // one.
  for (auto& [key, old] : path_values_) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::string(name), std::move(value));
}

ResponseWriter::~ResponseWriter() = default;
Handler::~Handler() = default;

}  // namespace vorn::http
