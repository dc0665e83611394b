// Texts from records made safe for where the report puts them: valid UTF-8
// for display, HTML, and JSON that can sit inside an HTML <script> element.
#pragma once

#include <string>

namespace zel::report {

// The bytes as UTF-8: each byte that does not begin a valid character is
// shown as U+FFFD (the replacement character).
std::string ValidUtf8(const std::string& bytes);

// Text for HTML content and attribute values: & < > " ' as references.
std::string HtmlEscape(const std::string& utf8);

// A JSON string literal, quotes included, of ValidUtf8(bytes). < > & are
// written \u003c \u003e \u0026, so that the JSON can be embedded in a
// <script> element whatever the text holds.
std::string JsonString(const std::string& bytes);

}  // namespace zel::report
