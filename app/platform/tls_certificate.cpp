/*
 * Makes and inspects certificates with OpenSSL. Most OpenSSL objects are held in unique_ptrs whose
 * deleter is the matching free function, so a throw part-way releases what was built.
 * `make_self_signed` creates a P-256 key, fills in and self-signs the certificate, and returns
 * both as PEM. `describe_certificate` reads the fingerprint, the validity and the subject
 * alternative names. `check_pem_pair` parses both parts and requires them to match, then applies
 * the validity, key-strength and digest rules on top of that description.
 */
#include "app/platform/tls_certificate.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "app/errors.hpp"

namespace qelvan::tls {
namespace {

// Turns a free function into a deleter type, so each alias names its own function without storing
// a pointer.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, Freer<ASN1_TIME_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES_free>>;

//! The key callback that refuses to ask for a password: the program runs without a terminal.
int no_password(char*, int, int, void*) { return 0; }

BioPtr memory_bio(const std::string& text) {
  // The memory BIO reads the string in place, so the string must outlive the BIO; every caller
  // here keeps both in the same scope.
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The memory data is not NUL-terminated, so the returned length sets the string's size.
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

X509Ptr read_certificate(const std::string& pem) {
  BioPtr bio = memory_bio(pem);
  // PEM reading skips text before the first BEGIN block and reads only that first certificate.
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr));
  if (!cert) throw ValidationError("证书文件不是有效的 PEM 证书");
  return cert;
}

//! Seconds since the epoch of an ASN.1 time.
std::int64_t epoch_of(const ASN1_TIME* time) {
  // The difference from time 0 comes back as days plus seconds; 1 day and 3600 s gives 90000. A
  // failed conversion yields 0.
  TimePtr epoch(ASN1_TIME_set(nullptr, 0));
  int days = 0, seconds = 0;
  if (!epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) return 0;
  return std::int64_t{days} * 86400 + seconds;
}

std::string fingerprint_of(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 gives 32 bytes, hence 32 hex pairs and 31 colons.
  X509_digest(cert, EVP_sha256(), digest, &length);
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    // High nibble first, so byte 0xAB becomes "AB".
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 15];
  }
  return text;
}

void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Subject and issuer are both `cert` because it signs itself; the "hash" key identifier is
  // computed from its public key, which must therefore be set before the extensions are added.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("certificate extension refused: " + value);
  // X509_add_ext stores a copy, so the local extension is freed here.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

//! A host name fit for a certificate's DNS name: letters, digits, '-' and '.'.
bool plain_host_name(const std::string& host) {
  // 253 is the longest DNS name. Colons, underscores and spaces are refused, so an IPv6 literal
  // never becomes a DNS name.
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

PemPair make_self_signed(const std::string& host, const std::vector<std::string>& addresses,
                         int days, std::int64_t now) {
  KeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make a key");
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit of the first of the 16 random bytes keeps the DER integer positive.
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  time_t start = static_cast<time_t>(now);
  // Starting an hour early lets a client whose clock runs up to an hour behind still accept the
  // certificate.
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -3600, &start);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, &start);
  X509_set_pubkey(cert.get(), key.get());

  // A host that does not fit a DNS name falls back to a fixed common name and is left out of the
  // alternative names.
  std::string common_name = plain_host_name(host) ? host : "QELVAN";
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("QELVAN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);

  std::string alt_names;
  if (plain_host_name(host)) alt_names = "DNS:" + host;
  for (const std::string& address : addresses) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += "IP:" + address;
  }
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  if (!alt_names.empty()) add_extension(cert.get(), NID_subject_alt_name, alt_names);
  // X509_sign returns the signature's length, so 0 means failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign the certificate");
  }

  BioPtr cert_out(BIO_new(BIO_s_mem()));
  BioPtr key_out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_out.get(), cert.get());
  // The key is written unencrypted, which matches reading it back without a password.
  PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return PemPair{bio_text(cert_out.get()), bio_text(key_out.get())};
}

CertificateInfo describe_certificate(const std::string& certificate_pem) {
  X509Ptr cert = read_certificate(certificate_pem);
  CertificateInfo info;
  info.fingerprint = fingerprint_of(cert.get());
  info.not_before = epoch_of(X509_get0_notBefore(cert.get()));
  info.not_after = epoch_of(X509_get0_notAfter(cert.get()));
  NamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  // A certificate without the extension yields null, and the loop does not run.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
    if (entry->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = entry->d.dNSName;
      info.dns_names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                  static_cast<std::size_t>(ASN1_STRING_length(dns)));
    } else if (entry->type == GEN_IPADD && ASN1_STRING_length(entry->d.iPAddress) == 4) {
      const unsigned char* b = ASN1_STRING_get0_data(entry->d.iPAddress);
      info.ip_addresses.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                  std::to_string(b[2]) + "." + std::to_string(b[3]));
    }
  }
  return info;
}

CertificateInfo check_pem_pair(const std::string& certificate_pem, const std::string& key_pem,
                               std::int64_t now) {
  X509Ptr cert = read_certificate(certificate_pem);
  BioPtr key_bio = memory_bio(key_pem);
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_password, nullptr));
  if (!key) throw ValidationError("私钥文件不是有效的 PEM 私钥（不支持设置了密码的私钥）");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    throw ValidationError("证书与私钥不匹配");
  }
  // The PEM is parsed again here to share the description's reading of fingerprint, dates and
  // names.
  CertificateInfo info = describe_certificate(certificate_pem);
  if (now < info.not_before) throw ValidationError("证书尚未生效");
  // The end of validity is exclusive: at exactly `not_after` the certificate is already expired.
  if (now >= info.not_after) throw ValidationError("证书已过期");
  int bits = EVP_PKEY_get_bits(key.get());
  int type = EVP_PKEY_get_base_id(key.get());
  // Browsers serve RSA and ECDSA certificates only.
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
    throw ValidationError("不支持的证书密钥类型：请使用 RSA 或 EC 密钥");
  }
  // Example: a 1024-bit RSA key or a 224-bit EC key is refused, while RSA 2048 and P-256 pass.
  bool weak = (type == EVP_PKEY_RSA && bits < 2048) || (type == EVP_PKEY_EC && bits < 256);
  if (weak) throw ValidationError("证书密钥强度不足：需要至少 2048 位的 RSA 或 256 位的 EC 密钥");
  int signature = X509_get_signature_nid(cert.get());
  int digest = NID_undef, algorithm = NID_undef;
  // The signature's NID is split into digest and key algorithm, so sha256WithRSAEncryption yields
  // sha256 and passes.
  OBJ_find_sigid_algs(signature, &digest, &algorithm);
  if (digest == NID_md5 || digest == NID_sha1 || digest == NID_md4) {
    throw ValidationError("证书使用了不安全的签名算法（MD5 或 SHA-1）");
  }
  return info;
}

}  // namespace qelvan::tls
