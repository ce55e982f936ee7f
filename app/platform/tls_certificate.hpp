// Certificates of the team listener: a self-signed one made for this machine (host name and
// addresses in its subject alternative names), and the check a PEM pair passes before the
// listener uses it (readable, key matching, in its validity period, no weak key or signature).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelvan::tls {

//! A certificate and its private key, both PEM text.
struct PemPair {
  std::string certificate;
  std::string key;
};

//! What the settings page and the Host check need of a certificate.
struct CertificateInfo {
  //! SHA-256 of the DER certificate: upper-case hex pairs joined by colons.
  std::string fingerprint;
  //! Validity, in seconds since the Unix epoch.
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
  //! Subject alternative names.
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
};

//! A new ECDSA P-256 key and a self-signed certificate for `host` and `addresses` (IPv4 text),
//! valid from an hour before `now` (epoch seconds) for `days` days.
PemPair make_self_signed(const std::string& host, const std::vector<std::string>& addresses,
                         int days, std::int64_t now);

//! Checks a pair for serving at `now`: the first certificate of `certificate_pem` parses, the
//! key parses (a key protected by a password is refused, never prompted for) and belongs to it,
//! `now` lies in its validity, its key is not weak (RSA under 2048 bits, EC under 256) and it
//! is not signed with MD5 or SHA-1. Throws ValidationError with the reason in Chinese.
CertificateInfo check_pem_pair(const std::string& certificate_pem, const std::string& key_pem,
                               std::int64_t now);

//! Reads the first certificate of `certificate_pem` without checking the pair; throws
//! ValidationError when it is no certificate.
CertificateInfo describe_certificate(const std::string& certificate_pem);

}  // namespace qelvan::tls
