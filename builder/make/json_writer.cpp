#include "builder/make/json_writer.h"

#include <cstdio>

#include "core/unicode_text.h"

namespace vemtra::builder {
namespace {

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
    const size_t length = DecodeUtf8(text, at).second;  // 0: no well-formed sequence starts here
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
