// Certificates made at test time for the fakes that speak HTTPS: a certificate authority of
// its own and server certificates it signs for 127.0.0.1 (an IP subject-alternative name),
// all in memory; the authority's certificate can be written as a PEM file for the code
// under test to trust. Nothing here is ever written to the source tree.
//
//   TestCertificateAuthority ca;
//   ca.write_pem(dir / "ca.pem");
//   auto server = ca.issue_for_loopback();   // key and certificate for an SSL server
//
// Thread safety: not thread-safe; make and use on one thread. Ownership: each object owns
// its OpenSSL keys and certificates.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>

namespace ai_service::testing {

struct EvpKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

// A server's key and the certificate an authority signed for it.
struct ServerCredentials {
  EvpKey key;
  Certificate certificate;
};

class TestCertificateAuthority {
 public:
  // A new P-256 key and a self-signed CA certificate valid from an hour ago for a day.
  TestCertificateAuthority();

  // A new key and a certificate for CN "127.0.0.1" with the IP SAN 127.0.0.1, signed by
  // this authority.
  ServerCredentials issue_for_loopback() const;

  // Writes the authority's certificate as PEM.
  void write_pem(const std::filesystem::path& path) const;

  X509* certificate() const { return certificate_.get(); }

 private:
  EvpKey key_;
  Certificate certificate_;
};

}  // namespace ai_service::testing
