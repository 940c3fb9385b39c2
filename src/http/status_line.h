// The status line of an HTTP answer as operator messages show it.
#pragma once

#include <string>

namespace tandril::http {

// "404 Not Found"; a status without a standard reason phrase is the number alone.
std::string StatusLine(int status);

}  // namespace tandril::http
