/*
 * Drives a JsonWriter over a string stream and compares the exact text it leaves, first for nested
 * values and then for escaped strings.
 */
#include "builder/make/json_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vemtra::builder {
namespace {

TEST(JsonWriterTest, NestsAndSeparates) {
  std::ostringstream out;
  JsonWriter json(out);
  // No call here asks for a comma or colon, so the writer has to place them from the order of
  // calls alone.
  json.BeginObject();
  json.Key("a");
  json.BeginArray();
  json.Number(1);
  json.Number(-2);
  // An empty container counts as an element too: a comma parts {} from [], and none follows the
  // last one.
  json.BeginObject();
  json.EndObject();
  json.BeginArray();
  json.EndArray();
  json.EndArray();
  json.Key("b");
  json.Bool(false);
  json.Key("c");
  json.Null();
  json.EndObject();
  EXPECT_EQ(out.str(), R"({"a":[1,-2,{},[]],"b":false,"c":null})");
}

TEST(JsonWriterTest, EscapesStrings) {
  const struct {
    // std::string, not const char*, because one case ends in a NUL that a C string would drop.
    std::string text, json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\ back", R"("say \"hi\" \\ back")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x01\x1F\x7F", 3) + std::string(1, '\0'), R"("\u0001\u001F\u007F\u0000")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Bytes outside well-formed UTF-8 stand for the characters of their values.
      {"\xE9t\xE9", "\"\xC3\xA9t\xC3\xA9\""},
      {"\xC3", "\"\xC3\x83\""},
      {"\xED\xA0\x80", "\"\xC3\xAD\xC2\xA0\xC2\x80\""},  // a surrogate
  };
  for (const auto& c : cases) {
    // A new stream and writer per case keep each string a lone root value.
    std::ostringstream out;
    JsonWriter(out).String(c.text);
    EXPECT_EQ(out.str(), c.json) << c.text;
  }
}

}  // namespace
}  // namespace vemtra::builder
