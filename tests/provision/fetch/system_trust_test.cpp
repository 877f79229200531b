// Trust as a shipped build has it: no CA bundle of the build, only what the
// system's OpenSSL trusts by default. OpenSSL reads SSL_CERT_FILE and
// SSL_CERT_DIR only when its default locations are asked for, so a server
// signed by the stand-in's CA is reachable through them exactly when the
// client uses those defaults.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "provision/fetch/fetch_env.hpp"
#include "provision/fetch/http.hpp"
#include "provision/fetch/issuer_name.hpp"
#include "support/fs.hpp"
#include "support/standin.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

CertPtr read_cert(const std::string& file) {
  FILE* in = std::fopen(file.c_str(), "r");
  X509* cert = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
  if (in) std::fclose(in);
  return CertPtr(cert, &X509_free);
}

// A certificate folder as OpenSSL looks one up: the CA under the hash of its
// subject name.
void add_hashed(const fs::path& folder, const std::string& ca_file) {
  const CertPtr cert = read_cert(ca_file);
  ASSERT_NE(cert, nullptr);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
  fs::copy_file(ca_file, folder / name);
}

// A CA of the same name as the one in `ca_file` but with a key of its own,
// as a folder keeps an authority's older or a private certificate.
void add_hashed_impostor(const fs::path& folder, const std::string& ca_file) {
  const CertPtr cert = read_cert(ca_file);
  ASSERT_NE(cert, nullptr);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
  const fs::path made = folder / "impostor.pem";
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                              (folder / "impostor.key").string() + "' -out '" + made.string() +
                              "' -days 30 -subj '" + subject +
                              "' -addext basicConstraints=critical,CA:TRUE "
                              "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  add_hashed(folder, made.string());
  fs::remove(made);
  fs::remove(folder / "impostor.key");
}

TEST(SystemTrust, ComesFromOpenSslDefaultsAndAPerRequestFileAddsToThem) {
  testing_support::NoProxyEnv no_proxy;
  testing_support::Standin vendor;
  testing_support::Standin stranger;
  testing_support::TempDir empty_dir;
  testing_support::TempDir vendor_dir;
  add_hashed(vendor_dir.path(), vendor.ca_file());
  testing_support::TempDir stranger_dir;
  add_hashed(stranger_dir.path(), stranger.ca_file());
  testing_support::TempDir impostor_dir;
  add_hashed_impostor(impostor_dir.path(), vendor.ca_file());

  const std::string path = "/files/bellsoft-jre25+37-linux-amd64-full.tar.gz";
  struct Case {
    std::string name;
    std::optional<std::string> cert_file;  // SSL_CERT_FILE; nullopt: unset
    std::optional<std::string> cert_dir;   // SSL_CERT_DIR; nullopt: unset
    std::string ca_file;                   // per request
    const testing_support::Standin* server;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the default file names the CA, the folder is empty", vendor.ca_file(), empty_dir.str(), "", &vendor, true},
      {"the default folder holds the CA", empty_dir.str() + "/none.pem", vendor_dir.str(), "", &vendor, true},
      // The folder is asked first; the file only when the folder has no answer.
      {"the folder lacks the CA and the file names it", vendor.ca_file(), stranger_dir.str(), "", &vendor, true},
      {"the folder has the CA and the file names another", stranger.ca_file(), vendor_dir.str(), "", &vendor,
       true},
      // As curl's own tool and openssl verify do: each candidate is tried.
      {"the folder has a same-name CA with another key and the file the right one", vendor.ca_file(),
       impostor_dir.str(), "", &vendor, true},
      {"only the same-name CA with another key", stranger.ca_file(), impostor_dir.str(), "", &vendor, false},
      {"the machine's own defaults", std::nullopt, std::nullopt, "", &vendor, false},
      {"the default file names another CA", stranger.ca_file(), empty_dir.str(), "", &vendor, false},
      {"a per-request file keeps the defaults", vendor.ca_file(), empty_dir.str(), stranger.ca_file(), &vendor,
       true},
      {"a per-request file is trusted too", vendor.ca_file(), empty_dir.str(), stranger.ca_file(), &stranger,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv file("SSL_CERT_FILE", c.cert_file);
    ScopedEnv dir("SSL_CERT_DIR", c.cert_dir);
    valdrenhof::http::Options options;
    options.ca_file = c.ca_file;
    const std::string url = c.server->base_url() + path;
    auto response = valdrenhof::http::get(url, options);
    if (c.trusted) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->status(), 200u);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(),
                "error sending request for url (" + url + "): SSL certificate problem: unable to get local issuer certificate" +
                    testing_support::issued_by(c.server->ca_file()));
    }
  }
}

}  // namespace
