// A small JSON writer: objects, arrays, strings, numbers and booleans onto a
// stream, commas and escapes put in by the writer. Strings are taken as
// UTF-8; a byte that is not part of well-formed UTF-8 is written as the
// character of that value (U+0080 to U+00FF, as UTF-8), so that any bytes give valid
// JSON.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace vemtra::builder {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out(out) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next value in an object.
  void Key(std::string_view name);
  void String(std::string_view text);
  void Number(int64_t value);
  void Bool(bool value);
  void Null();

 private:
  void BeforeValue();
  void Quoted(std::string_view text);

  std::ostream& out;
  // Per open object or array: whether it holds a value yet.
  std::vector<bool> open;
  bool afterKey = false;
};

}  // namespace vemtra::builder
