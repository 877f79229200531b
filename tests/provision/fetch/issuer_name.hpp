#pragma once
// Who issued the first certificate of a PEM file, by common name: for a CA's
// own file, the CA's name. Failure texts of refused certificates quote it.

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

namespace testing_support {

inline std::string issuer_name(const std::string& pem_file) {
  FILE* in = std::fopen(pem_file.c_str(), "r");
  X509* cert = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
  if (in) std::fclose(in);
  char name[256] = {};
  if (cert) X509_NAME_get_text_by_NID(X509_get_issuer_name(cert), NID_commonName, name, sizeof name);
  X509_free(cert);
  return name;
}

// " (issued by "<name>")", as a refused certificate's failure text ends.
inline std::string issued_by(const std::string& pem_file) { return " (issued by \"" + issuer_name(pem_file) + "\")"; }

}  // namespace testing_support
