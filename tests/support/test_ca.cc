#include "support/test_ca.h"

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qm::test {

namespace {

void check(bool ok) {
  if (!ok) throw std::runtime_error("test CA: OpenSSL call failed");
}

std::string pem_of(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  check(PEM_write_bio_X509(b, cert) == 1);
  char* data = nullptr;
  // data points into the BIO's own buffer, so the string is copied out before BIO_free.
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* b = BIO_new(BIO_s_mem());
  // With no cipher and no passphrase, the key is written as unencrypted PEM, the form HttpServer
  // reads without a password.
  check(PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is put in context so extensions that refer to it, such as authorityKeyIdentifier
  // "keyid:always", can find its subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr);
  // An index of -1 appends the extension at the end of the list.
  check(X509_add_ext(cert, ext, -1) == 1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  X509* cert = X509_new();
  check(cert != nullptr);
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a day ahead, so a small clock difference does not make it not yet
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

}  // namespace

TestCa make_test_ca() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* server_key = EVP_EC_gen("P-256");
  check(ca_key && server_key);

  X509* ca = new_cert(ca_key, "Test Root", 1);
  // Self-signed: the issuer name is the certificate's own subject.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The root needs a subject key identifier for the server's "keyid:always" authority key
  // identifier to refer to.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, ca_key, EVP_sha256()) > 0);

  X509* server = new_cert(server_key, "127.0.0.1", 2);
  X509_set_issuer_name(server, X509_get_subject_name(ca));
  add_ext(server, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server, ca, NID_key_usage, "critical,digitalSignature");
  add_ext(server, ca, NID_ext_key_usage, "serverAuth");
  add_ext(server, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_ext(server, ca, NID_authority_key_identifier, "keyid:always");
  // The server certificate is signed with the root's key, which links it to the root.
  check(X509_sign(server, ca_key, EVP_sha256()) > 0);

  TestCa out;
  out.root_pem = pem_of(ca);
  out.server.cert_pem = pem_of(server);
  out.server.key_pem = pem_of(server_key);
  X509_free(ca);
  X509_free(server);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(server_key);
  return out;
}

}  // namespace qm::test
