#pragma once
// JSON text in the form the system's files use: two-space indent, members in
// insertion order, the characters <, > and & (and U+2028, U+2029) written as
// \u escapes, invalid UTF-8 replaced by U+FFFD, no final line feed.

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace varnok::json_text {

std::string Dump(const nlohmann::ordered_json& j);
// Parses text; a syntax error gives "json: <what is wrong>".
Result<nlohmann::ordered_json> Parse(const std::string& text);
// "string", "number", "bool", "array", "object" or "null", for messages.
const char* KindName(const nlohmann::ordered_json& v);

}  // namespace varnok::json_text
