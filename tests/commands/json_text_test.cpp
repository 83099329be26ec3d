#include <gtest/gtest.h>

#include "commands/command_support.h"

namespace rowlark::commands {
namespace {

// The hand-written string writer of the hot paths must agree with the JSON library.
TEST(JsonText, StringsMatchTheJsonLibrary) {
  std::vector<std::string> texts = {"",           "plain",       "caf\xC3\xA9 \xE4\xB8\xAD",
                                    "\"quoted\"", "back\\slash", "line\r\nbreak\ttab",
                                    "\x7F"};
  for (int byte = 0; byte < 0x20; ++byte) texts.push_back("a" + std::string(1, char(byte)) + "b");
  for (const std::string& text : texts) {
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, Json(text).dump()) << "text of " << text.size() << " bytes";
    EXPECT_EQ(Json::parse(out).get<std::string>(), text);
  }
}

}  // namespace
}  // namespace rowlark::commands
