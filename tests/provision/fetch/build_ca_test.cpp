// The CA bundle fixed at build time (VENDOR_CA_BUNDLE): this binary compiles
// the client with a bundle path of its own and puts the stand-in's CA there.

#include <gtest/gtest.h>

#include <filesystem>

#include "provision/fetch/fetch_env.hpp"
#include "provision/fetch/http.hpp"
#include "provision/fetch/issuer_name.hpp"
#include "support/fs.hpp"
#include "support/standin.hpp"

namespace {

TEST(BuildCaBundle, IsTrustedWithoutBeingNamedPerRequest) {
  testing_support::NoProxyEnv no_proxy;
  testing_support::Standin vendor;
  testing_support::Standin stranger;
  const std::filesystem::path bundle = VALDRENHOF_TEST_BUILD_CA;
  std::filesystem::create_directories(bundle.parent_path());
  std::filesystem::copy_file(vendor.ca_file(), bundle, std::filesystem::copy_options::overwrite_existing);

  const std::string path = "/files/bellsoft-jre25+37-linux-amd64-full.tar.gz";
  struct Case {
    std::string name;
    std::string url;
    std::string ca_file;  // per request
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the build's bundle", vendor.base_url() + path, "", true},
      {"a server the bundle does not cover", stranger.base_url() + path, "", false},
      {"a bundle given per request instead", stranger.base_url() + path, stranger.ca_file(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    valdrenhof::http::Options options;
    options.ca_file = c.ca_file;
    auto response = valdrenhof::http::get(c.url, options);
    if (c.trusted) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->status(), 200u);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), "error sending request for url (" + c.url +
                                      "): SSL certificate problem: unable to get local issuer certificate" +
                                      testing_support::issued_by(stranger.ca_file()));
    }
  }
  std::filesystem::remove(bundle);
}

// A build's bundle that is not there at run time (a package that left it
// out, a moved install) adds nothing and takes nothing away.
TEST(BuildCaBundle, MissingAtRunTimeLeavesTheSystemsTrust) {
  testing_support::NoProxyEnv no_proxy;
  testing_support::Standin vendor;
  testing_support::TempDir empty_dir;
  std::filesystem::remove(VALDRENHOF_TEST_BUILD_CA);
  const testing_support::ScopedEnv file("SSL_CERT_FILE", vendor.ca_file());
  const testing_support::ScopedEnv dir("SSL_CERT_DIR", empty_dir.str());

  auto response = valdrenhof::http::get(vendor.base_url() + "/files/bellsoft-jre25+37-linux-amd64-full.tar.gz");

  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200u);
}

}  // namespace
