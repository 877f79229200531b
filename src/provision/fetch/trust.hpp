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
//
// When a server's certificate is refused, the name of whoever issued it is
// written to `untrusted_issuer` (if it is still empty): the common name, else
// the whole name on one line, made safe to quote in a failure text. It must
// outlive every connection of `easy`.
CURLcode set_up_trust(CURL* easy, const std::string& ca_file, std::string* untrusted_issuer);

}  // namespace valdrenhof::http
