#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace velkar::server {

using Fields = std::map<std::string, std::string>;

// The fields of an application/x-www-form-urlencoded body or of a query,
// decoded ('+' is a space). A bad escape or a field given twice is refused
// with the reason.
std::variant<Fields, std::string> DecodeForm(std::string_view encoded);

}  // namespace velkar::server
