#include "json/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace rowlark::json {
namespace {

using Json = nlohmann::ordered_json;

// Every reply, event and runner line is this text: compact, keys in the order given, UTF-8
// written as itself, and bytes that are not UTF-8 (a file name may hold any) written as
// U+FFFD instead of ending the reply with an exception.
TEST(JsonToText, IsCompactOrderedUtf8AndNeverThrows) {
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {Json{{"b", 1}, {"a", Json::array({true, nullptr, 2.5})}}, R"({"b":1,"a":[true,null,2.5]})"},
      {Json("caf\xC3\xA9 \xE2\x82\xAC"), "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {Json("caf\xE9.csv"), "\"caf\xEF\xBF\xBD.csv\""},
      {Json::array({"\xFF\xFE", "ok"}), "[\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"ok\"]"},
      {Json("tab\there \"quoted\"\n"), R"("tab\there \"quoted\"\n")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.value), c.text) << c.text;
  }
}

}  // namespace
}  // namespace rowlark::json
