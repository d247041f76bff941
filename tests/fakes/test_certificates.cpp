/*
 * Builds X.509 certificates in memory with OpenSSL: a self-signed authority, then loopback server
 * certificates signed with its key. Both kinds start from one shared template, then receive an
 * issuer name and extensions, and are signed last because the signature covers everything set
 * before it. A failing OpenSSL step that is checked ends in std::runtime_error.
 */
#include "tests/fakes/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace ai_service::testing {
namespace {

// OpenSSL reports failure as zero or a negative number. Success may exceed 1: X509_sign returns
// the signature's size, so the test is for a positive value rather than for 1.
void check(int ok, const char* what) {
  if (ok <= 0) throw std::runtime_error(std::string("test certificate: ") + what);
}

EvpKey new_key() {
  EvpKey key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("test certificate: cannot make a key");
  return key;
}

// Builds the extension from OpenSSL's configuration syntax, where a leading "critical," sets the
// critical flag. The context supplies both certificates, since "hash" is computed from the
// subject's public key and "keyid" is read from the issuer.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) throw std::runtime_error("test certificate: cannot make an extension");
  check(X509_add_ext(cert, extension, -1), "add extension");
  // X509_add_ext stores a copy, so this one must still be freed.
  X509_EXTENSION_free(extension);
}

// A certificate for `subject_cn` and `key`, valid from an hour ago for a day, with a serial
// number of its own; the issuer's name is filled in by the caller.
Certificate new_certificate(const char* subject_cn, EVP_PKEY* key) {
  // Shared by all authorities in the process, so their certificates get distinct serials: 1, 2, 3
  // and so on.
  static std::atomic<long> serial = 1;
  Certificate cert(X509_new());
  if (!cert) throw std::runtime_error("test certificate: cannot allocate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2), "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++), "serial");
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject_cn), -1,
                                   -1, 0),
        "subject");
  check(X509_set_pubkey(cert.get(), key), "public key");
  return cert;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() : key_(new_key()) {
  certificate_ = new_certificate("ai-service test CA", key_.get());
  check(X509_set_issuer_name(certificate_.get(), X509_get_subject_name(certificate_.get())), "issuer");
  add_extension(certificate_.get(), certificate_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate_.get(), certificate_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Needs the public key already set; server certificates later copy this identifier into their
  // authority key identifier.
  add_extension(certificate_.get(), certificate_.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(certificate_.get(), key_.get(), EVP_sha256()), "sign CA");
}

ServerCredentials TestCertificateAuthority::issue_for_loopback() const {
  ServerCredentials out{new_key(), nullptr};
  out.certificate = new_certificate("127.0.0.1", out.key.get());
  // Must equal the authority's subject name, by which a verifier finds the issuer.
  check(X509_set_issuer_name(out.certificate.get(), X509_get_subject_name(certificate_.get())), "issuer");
  add_extension(out.certificate.get(), certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(out.certificate.get(), certificate_.get(), NID_ext_key_usage, "serverAuth");
  // Clients that connect by IP address match this entry, not a DNS name.
  add_extension(out.certificate.get(), certificate_.get(), NID_subject_alt_name, "IP:127.0.0.1");
  add_extension(out.certificate.get(), certificate_.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(out.certificate.get(), key_.get(), EVP_sha256()), "sign server");
  return out;
}

void TestCertificateAuthority::write_pem(const std::filesystem::path& path) const {
  // The BIO closes the file on every exit path, including a throw from the check below.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "w"), &BIO_free);
  if (!bio) throw std::runtime_error("test certificate: cannot open " + path.string());
  check(PEM_write_bio_X509(bio.get(), certificate_.get()), "write PEM");
}

}  // namespace ai_service::testing
