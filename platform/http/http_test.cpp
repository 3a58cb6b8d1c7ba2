/*
 * Checks that header names are matched through one canonical spelling, and that a request derived
 * with a new context keeps its fields without changing the original.
 */
#include "platform/http/http.h"

#include <gtest/gtest.h>

namespace vorn::http {
namespace {

TEST(Header, CanonicalKeys) {
  // A name with a space in it comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"content-type", "Content-Type"}, {"X-SESSION-TOKEN", "X-Session-Token"},
      {"a b", "a b"}, {"", ""}};
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CanonicalHeaderKey(in), want);
  }
  Header h;
  h.Add("x-a", "1");
  h.Add("X-A", "2");
  EXPECT_EQ(h.Get("X-a"), "1");
  h.Set("x-a", "3");
  // Set replaces both values added under the other spellings.
  EXPECT_EQ(h.Values("X-A")->size(), 1u);
}

TEST(Request, WithContextIsAShallowCopy) {
  static const ContextKey<int> kKey;
  Request r;
  r.Method = "GET";
  r.cookies.push_back({"vorn_session", "t"});
  const Request derived = r.WithContext(Context::Background().WithValue(kKey, 7));
  EXPECT_EQ(derived.Method, "GET");
  ASSERT_NE(derived.Context().Value(kKey), nullptr);
  EXPECT_EQ(*derived.Context().Value(kKey), 7);
  // The new value must not reach the original request.
  EXPECT_EQ(r.Context().Value(kKey), nullptr);
  ASSERT_NE(derived.FindCookie("vorn_session"), nullptr);
  EXPECT_EQ(derived.FindCookie("other"), nullptr);
}

}  // namespace
}  // namespace vorn::http
