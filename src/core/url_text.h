// URLs inside texts that go into logs and messages: the "user:password@" part
// of a URL is a credential and never leaves the process.
#pragma once

#include <string>
#include <string_view>

namespace tandril {

// The text with the user information of every URL in it removed:
// "fetch https://u:p@host/x: HTTP 404" -> "fetch https://host/x: HTTP 404".
std::string StripURLUserInfo(std::string_view text);

// Whether the text holds a URL with user information (a cheap test before copying).
bool HasURLUserInfo(std::string_view text);

}  // namespace tandril
