#pragma once
// Which certificate authorities a request trusts: the system's OpenSSL
// defaults always, and in addition either the CA file given for the request
// or, without one, the bundle fixed at build time. Verification of the
// server's certificate and host name cannot be turned off.

#include <curl/curl.h>

#include <string>

namespace valdrenhof::http {

// Sets the trust of `easy` up for every connection it makes. Fails only when
// libcurl refuses an option, and then the handle must not be used.
CURLcode set_up_trust(CURL* easy, const std::string& ca_file);

}  // namespace valdrenhof::http
