#include "builder/make/json_writer.h"

#include <cstdio>

namespace vemtra::builder {
namespace {

// The length of the well-formed UTF-8 sequence at text[at], 0 where none starts there.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t length;
  uint32_t c, minimum;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (length > text.size() - at) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

std::string Escaped(uint32_t unit) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(unit));
  return text;
}

}  // namespace

void JsonWriter::BeforeValue() {
  if (afterKey) {
    afterKey = false;
    return;
  }
  if (!open.empty()) {
    if (open.back()) out << ",";
    open.back() = true;
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out << "{";
  open.push_back(false);
}

void JsonWriter::EndObject() {
  open.pop_back();
  out << "}";
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out << "[";
  open.push_back(false);
}

void JsonWriter::EndArray() {
  open.pop_back();
  out << "]";
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  Quoted(name);
  out << ":";
  afterKey = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  Quoted(text);
}

void JsonWriter::Number(int64_t value) {
  BeforeValue();
  out << value;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out << (value ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out << "null";
}

void JsonWriter::Quoted(std::string_view text) {
  out << '"';
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const size_t length = Utf8Length(text, at);
    if (length == 0) {
      // A stray byte stands for the character of its value, written as UTF-8.
      const auto byte = static_cast<uint8_t>(c);
      out << static_cast<char>(0xC0 | byte >> 6) << static_cast<char>(0x80 | (byte & 0x3F));
      ++at;
      continue;
    }
    if (length > 1) {
      out << text.substr(at, length);
    } else if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c == '\n') {
      out << "\\n";
    } else if (c == '\r') {
      out << "\\r";
    } else if (c == '\t') {
      out << "\\t";
    } else if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
      out << Escaped(static_cast<uint8_t>(c));
    } else {
      out << c;
    }
    at += length;
  }
  out << '"';
}

}  // namespace vemtra::builder
