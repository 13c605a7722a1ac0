// URL checks and the URL form shown in the HTTP client's error texts.
#pragma once

#include <string>
#include <string_view>

namespace zorvanel::http {

// True for an absolute URL with the scheme http or https and a host.
bool is_absolute_http_url(std::string_view url);

// The URL without user name, password, query and fragment, for error texts and logs.
std::string display_url(std::string_view url);

// Text with control characters written as \xNN, safe to put inside an error line.
std::string display_text(std::string_view text);

}  // namespace zorvanel::http
