#include "provision/fetch/trust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <unistd.h>

#include <cstdlib>
#include <new>

#include "core/util.hpp"

// Set from the build's VENDOR_CA_BUNDLE, empty for none; there is no default
// here, so that the build settings stay the one place that decides.
#ifndef VALDRENHOF_VENDOR_CA_BUNDLE
#error "VALDRENHOF_VENDOR_CA_BUNDLE must be defined by the build"
#endif

namespace valdrenhof::http {
namespace {

// Trust comes from the distribution the program runs on: the system
// OpenSSL's own default certificate folder and file (which differ between
// Debian, Fedora and Arch, and which SSL_CERT_DIR and SSL_CERT_FILE
// override), never a path of the machine the program was built on.
//
// OpenSSL reads a certificate file whole when it is added: some 140
// authorities on Debian, about 50 ms of decoding with OpenSSL 3, for every
// connection, although a handshake needs one of them. The hashed folder
// finds that one by its name instead; the file is read only when the folder
// has no answer (Fedora, for one, keeps no hashed folder), and then once per
// connection. This lookup is that deferred file.
//
// Reads the file into the lookup's store, once; true when it was read now.
bool read_default_file(X509_LOOKUP* lookup) {
  if (X509_LOOKUP_get_method_data(lookup) != nullptr) return false;
  X509_LOOKUP_set_method_data(lookup, lookup);  // read, or tried: not again
  const char* file = std::getenv(X509_get_default_cert_file_env());
  // A missing or unreadable file only means fewer authorities.
  ERR_set_mark();
  X509_load_cert_crl_file(lookup, file ? file : X509_get_default_cert_file(), X509_FILETYPE_PEM);
  ERR_pop_to_mark();
  return true;
}

int issuer_from_default_file(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  read_default_file(lookup);
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (X509_STORE_lock(store) != 1) return 0;
  // What the file held is in the store now, where verification looks for
  // every candidate itself; one match tells it to look.
  const X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
  int ok = 0;
  if (found && type == X509_LU_X509) ok = X509_OBJECT_set1_X509(ret, X509_OBJECT_get0_X509(found));
  if (found && type == X509_LU_CRL) ok = X509_OBJECT_set1_X509_CRL(ret, X509_OBJECT_get0_X509_CRL(found));
  X509_STORE_unlock(store);
  return ok;
}

X509_LOOKUP_METHOD* default_file_on_demand() {
  // Made once and kept for the life of the process, as OpenSSL's own are.
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("default certificate file, read on demand");
    if (m) X509_LOOKUP_meth_set_get_by_subject(m, &issuer_from_default_file);
    return m;
  }();
  return method;
}

// The folder answers first, and its answer can be an authority of the same
// name but another key (an old or a private one): OpenSSL then looks no
// further than what the store holds, and the file was never read. So when
// no issuer fits, the file is read and the store asked once more, where
// verification tries every candidate of that name.
int issuer_from_folder_or_file(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
  const int found = X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
  if (found != 0) return found;
  // The lookup added for the context already: adding it again returns it.
  X509_LOOKUP_METHOD* method = default_file_on_demand();
  X509_LOOKUP* file = method ? X509_STORE_add_lookup(X509_STORE_CTX_get0_store(ctx), method) : nullptr;
  if (!file || !read_default_file(file)) return found;
  return X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
}

// Where a TLS context keeps the transfer's note of a refused issuer.
int issuer_note_slot() {
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// The name comes from whoever answered, and ends up inside quotes in a text
// that is read back for it: it stays on one line, of bounded length, and
// without the quote and the marks that end a quoted name there.
std::string quotable(std::string name) {
  constexpr std::size_t kLongest = 100;
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
    else if (c == '"') c = '\'';
    else if (c == ';') c = ',';
    else if (c == '(') c = '[';
    else if (c == ')') c = ']';
  }
  if (name.size() > kLongest) {
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    name.resize(cut);
    name += "...";
  }
  return name;
}

void free_openssl_bytes(unsigned char* p) { OPENSSL_free(p); }

// The common name of `name` in UTF-8, else the whole name on one line.
std::string readable_name(const X509_NAME* name) {
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at >= 0) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    const CPtr<unsigned char, free_openssl_bytes> owned(utf8);
    if (n > 0) return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
  }
  const CPtr<BIO, BIO_free_all> out(BIO_new(BIO_s_mem()));
  // Letters beyond ASCII as they are, not escaped as \XX.
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Verification's own decision stands; a refusal only leaves a note of who
// issued the server's certificate, for the failure text. The first refusal
// of a connection is the one the handshake fails with.
int note_refused_issuer(int preverify_ok, X509_STORE_CTX* ctx) noexcept try {
  if (preverify_ok != 0) return preverify_ok;
  const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* note = ssl ? static_cast<std::string*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), issuer_note_slot())) : nullptr;
  const X509* served = X509_STORE_CTX_get0_cert(ctx);
  if (note && note->empty() && served) *note = quotable(readable_name(X509_get_issuer_name(served)));
  return preverify_ok;
} catch (const std::bad_alloc&) {
  return preverify_ok;
}

// Called for every TLS context; a CA file set on the handle is trusted in
// addition, and is asked first.
CURLcode trust_system_defaults(CURL*, void* ssl_ctx, void* issuer_note) {
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  // libcurl has set the mode already; only the callback is added.
  if (issuer_note_slot() >= 0 && SSL_CTX_set_ex_data(context, issuer_note_slot(), issuer_note) == 1) {
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &note_refused_issuer);
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  // Should they fail to load, only a CA file set on the handle is trusted.
  ERR_set_mark();
  if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
  }
  if (X509_LOOKUP_METHOD* file = default_file_on_demand()) X509_STORE_add_lookup(store, file);
  ERR_pop_to_mark();
  X509_STORE_set_get_issuer(store, &issuer_from_folder_or_file);
  return CURLE_OK;
}

}  // namespace

CURLcode set_up_trust(CURL* easy, const std::string& ca_file, std::string* untrusted_issuer) {
  static const std::string build_ca = VALDRENHOF_VENDOR_CA_BUNDLE;
  const std::string& ca = ca_file.empty() ? build_ca : ca_file;
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &trust_system_defaults);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, untrusted_issuer);
  // A file that is not there adds nothing; named to libcurl, it would make
  // every connection fail, the system's trust with it.
  if (rc == CURLE_OK && !ca.empty() && ::access(ca.c_str(), R_OK) == 0) {
    rc = curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
  }
  return rc;
}

}  // namespace valdrenhof::http
