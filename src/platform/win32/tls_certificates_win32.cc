/*
 * Makes a throwaway TLS certificate chain for a loopback server, and checks server certificates
 * either against a PEM CA file or against the system's trusted roots. Make creates two RSA key
 * pairs in ephemeral providers, a signing pair for a self-signed CA and a key-exchange pair for
 * the server. Each pair is generated through CNG and imported, or generated by the RSA provider if
 * that fails. The CA key then signs both certificates, and the DERs are kept in chain_ with the
 * server first. The CA is also written as PEM into a freshly made temporary folder, which the
 * destructor removes along with the file.
 */
#include "platform/win32/tls_certificates_win32.h"

#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

namespace okapa::platform::win32 {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns ticks
constexpr int64_t kHourTicks = 3600 * kTicksPerSecond;
// The validity period is 30 days: 30 * 24 * 3600 * 10,000,000 = 25,920,000,000,000 ticks.
constexpr int64_t kValidTicks = 30 * 24 * kHourTicks;
// At 2048 bits the modulus and private exponent are 256 bytes each, and each prime, prime exponent
// and the coefficient are 128 bytes.
constexpr DWORD kRsaBits = 2048;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// CERT_E_UNTRUSTEDROOT, CERT_E_EXPIRED, CERT_E_CN_NO_MATCH, CERT_E_WRONG_USAGE
constexpr uint32_t kUntrusted = 0x800B0109, kExpired = 0x800B0101, kWrongHost = 0x800B010F,
                   kWrongUsage = 0x800B0110;

Status LastError(const std::string& what) {
  // GetLastError is read first, so LastError must be called straight after the failing API call.
  const DWORD code = GetLastError();
  return Status::Fail(code, what + " failed (" + std::to_string(code) + ")");
}

// These deleters let the unique_ptrs below release the CNG provider and key on every return path.
struct AlgorithmClose {
  void operator()(void* handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
struct KeyDestroy {
  void operator()(void* handle) const { BCryptDestroyKey(handle); }
};

// A new RSA key pair made by CNG, as a CryptoAPI private key blob of the given use; empty when
// CNG cannot make or export one. CNG makes keys many times faster than the RSA provider of
// some systems, and a simulator makes two at each start.
std::vector<BYTE> CngKeyPairBlob(DWORD key_spec) {
  std::vector<BYTE> blob;
  BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
  // A negative NTSTATUS means failure.
  if (BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0) < 0) {
    return blob;
  }
  std::unique_ptr<void, AlgorithmClose> algorithm(raw_algorithm);
  BCRYPT_KEY_HANDLE raw_key = nullptr;
  if (BCryptGenerateKeyPair(raw_algorithm, &raw_key, kRsaBits, 0) < 0) return blob;
  std::unique_ptr<void, KeyDestroy> key(raw_key);
  // The first export only measures the blob, and the second export fills a buffer of that size.
  ULONG size = 0;
  if (BCryptFinalizeKeyPair(raw_key, 0) < 0 ||
      BCryptExportKey(raw_key, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0) < 0) {
    return blob;
  }
  std::vector<BYTE> full(size);
  if (BCryptExportKey(raw_key, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, full.data(), size, &size, 0) <
          0 ||
      size < sizeof(BCRYPT_RSAKEY_BLOB)) {
    return blob;
  }
  BCRYPT_RSAKEY_BLOB header;
  std::memcpy(&header, full.data(), sizeof(header));
  const size_t modulus = kRsaBits / 8, half = kRsaBits / 16;
  // These are the byte counts of the CNG full private blob in layout order: public exponent,
  // modulus, prime1, prime2, exponent1, exponent2, coefficient, private exponent. The last four
  // take their lengths from the prime and modulus fields.
  const size_t parts[8] = {header.cbPublicExp, header.cbModulus, header.cbPrime1, header.cbPrime2,
                           header.cbPrime1,    header.cbPrime2,  header.cbPrime1, header.cbModulus};
  // Modulus, primes, exponents, coefficient and private exponent, each little-endian at its
  // fixed width.
  const size_t widths[8] = {0, modulus, half, half, half, half, half, modulus};
  size_t total = sizeof(header);
  for (size_t part : parts) total += part;
  // The checks ensure every part lies inside the exported bytes, and that the public exponent fits
  // the 32-bit pubexp field.
  if (header.BitLength != kRsaBits || total > size || header.cbPublicExp > 4) return blob;

  // The CryptoAPI private key blob is a BLOBHEADER and an RSAPUBKEY followed by the seven
  // remaining values, each little-endian.
  blob.resize(sizeof(BLOBHEADER) + sizeof(RSAPUBKEY));
  auto* blob_header = reinterpret_cast<BLOBHEADER*>(blob.data());
  blob_header->bType = PRIVATEKEYBLOB;
  blob_header->bVersion = CUR_BLOB_VERSION;
  blob_header->reserved = 0;
  blob_header->aiKeyAlg = key_spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
  auto* rsa = reinterpret_cast<RSAPUBKEY*>(blob.data() + sizeof(BLOBHEADER));
  rsa->magic = 0x32415352;  // "RSA2": a private key
  rsa->bitlen = kRsaBits;
  rsa->pubexp = 0;
  const BYTE* at = full.data() + sizeof(header);
  // The big-endian exponent bytes are folded into an integer. For example, {0x01, 0x00, 0x01}
  // gives 0x010001, which is 65537.
  for (size_t i = 0; i < header.cbPublicExp; ++i) rsa->pubexp = (rsa->pubexp << 8) | at[i];
  at += header.cbPublicExp;
  // Starting at 1 skips the public exponent, which was folded into rsa->pubexp above.
  for (int i = 1; i < 8; ++i) {
    if (parts[i] > widths[i]) return std::vector<BYTE>();
    std::vector<BYTE> value(widths[i], 0);
    // CNG values are big-endian and may be shorter than their slot. Copying to the end of a zeroed
    // buffer adds leading zeros, and reversing makes the value little-endian. For example, a
    // 127-byte prime fills value[1..127] with value[0] = 0, so the reversed 128 bytes end in that
    // zero.
    std::copy(at, at + parts[i], value.end() - parts[i]);
    blob.insert(blob.end(), value.rbegin(), value.rend());
    at += parts[i];
  }
  return blob;
}

// An ephemeral RSA provider holding one key pair of the given use (AT_SIGNATURE or
// AT_KEYEXCHANGE).
Status MakeKeyPair(DWORD key_spec, UniqueCryptProvider* provider, HCRYPTKEY* key) {
  // CRYPT_VERIFYCONTEXT creates no stored key container, so the keys live only as long as the
  // provider handle. CRYPT_SILENT forbids any user interface.
  if (!CryptAcquireContextW(provider->Receive(), nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                            CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    return LastError("CryptAcquireContext");
  }
  std::vector<BYTE> blob = CngKeyPairBlob(key_spec);
  if (!blob.empty()) {
    const BOOL imported =
        CryptImportKey(provider->get(), blob.data(), static_cast<DWORD>(blob.size()), 0, 0, key);
    // The private key bytes are wiped whether or not the import succeeded.
    SecureZeroMemory(blob.data(), blob.size());
    HCRYPTKEY installed = 0;
    // The provider must hold the pair as its key of that use, for signing and exporting.
    if (imported && CryptGetUserKey(provider->get(), key_spec, &installed)) {
      CryptDestroyKey(installed);
      return Status::Ok();
    }
    if (imported) CryptDestroyKey(*key);
    *key = 0;
  }
  // CryptGenKey takes the key length in the upper 16 bits of its flags. Reaching this line means
  // the CNG blob was unavailable or did not install.
  if (!CryptGenKey(provider->get(), key_spec, kRsaBits << 16, key)) return LastError("CryptGenKey");
  return Status::Ok();
}

FILETIME TicksToFileTime(int64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  // The tick count is split into the two 32-bit halves of FILETIME.
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return time;
}

// The DER encoding of one structure of the given type.
bool Encode(LPCSTR type, const void* value, std::vector<BYTE>* out) {
  DWORD size = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, value, 0, nullptr, nullptr, &size)) {
    return false;
  }
  out->resize(size);
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, value, 0, nullptr, out->data(), &size)) {
    return false;
  }
  // The second call can report a smaller size than the first, so the vector is trimmed to it.
  out->resize(size);
  return true;
}

// The name O=Okapa simulator, CN=common_name.
bool EncodeName(const char* common_name, std::vector<BYTE>* out) {
  static const char kOrganization[] = "Okapa simulator";
  CERT_RDN_ATTR attributes[2] = {};
  attributes[0].pszObjId = const_cast<LPSTR>(szOID_ORGANIZATION_NAME);
  attributes[0].dwValueType = CERT_RDN_PRINTABLE_STRING;
  // sizeof minus one leaves out the terminating NUL.
  attributes[0].Value.cbData = sizeof(kOrganization) - 1;
  attributes[0].Value.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kOrganization));
  attributes[1].pszObjId = const_cast<LPSTR>(szOID_COMMON_NAME);
  attributes[1].dwValueType = CERT_RDN_PRINTABLE_STRING;
  attributes[1].Value.cbData = static_cast<DWORD>(std::strlen(common_name));
  attributes[1].Value.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(common_name));
  // Each attribute is its own RDN, so the encoded name holds two RDNs: the organization first,
  // then the common name.
  CERT_RDN rdns[2] = {{1, &attributes[0]}, {1, &attributes[1]}};
  CERT_NAME_INFO name = {2, rdns};
  return Encode(X509_NAME, &name, out);
}

// value owns the encoded extension. MakeCertificate points into it, so the request must outlive
// the signing.
struct Extension {
  LPCSTR oid;
  bool critical;
  std::vector<BYTE> value;
};

struct CertificateRequest {
  const char* subject;  // common name
  HCRYPTPROV subject_provider;
  DWORD subject_key_spec;
  // When issuer_name is null, the issuer becomes the subject name that MakeCertificate has just
  // encoded.
  const std::vector<BYTE>* issuer_name;  // null: self-signed
  HCRYPTPROV signer_provider;
  DWORD signer_key_spec;
  std::vector<Extension> extensions;
};

// Signs a version 3 certificate with SHA-256 and RSA; its DER in *der.
Status MakeCertificate(const CertificateRequest& request, std::vector<BYTE>* subject_name,
                       std::string* der) {
  // subject_name is filled here and handed back to the caller. Make passes the CA's name on as the
  // server's issuer_name.
  if (!EncodeName(request.subject, subject_name)) return LastError("encoding a name");
  DWORD key_size = 0;
  if (!CryptExportPublicKeyInfo(request.subject_provider, request.subject_key_spec,
                                X509_ASN_ENCODING, nullptr, &key_size)) {
    return LastError("CryptExportPublicKeyInfo");
  }
  // key_info points into key_buffer, and copying it into info keeps those inner pointers.
  // key_buffer therefore has to live until both signing calls are done.
  std::vector<BYTE> key_buffer(key_size);
  auto* key_info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key_buffer.data());
  if (!CryptExportPublicKeyInfo(request.subject_provider, request.subject_key_spec,
                                X509_ASN_ENCODING, key_info, &key_size)) {
    return LastError("CryptExportPublicKeyInfo");
  }
  BYTE serial[8];
  if (!CryptGenRandom(request.signer_provider, sizeof(serial), serial)) {
    return LastError("CryptGenRandom");
  }
  // The serial is stored little-endian, so its last byte is the most significant. For example, a
  // last byte of 0xFF becomes 0x7F, and 0x00 becomes 0x01, so the serial always encodes as a
  // positive 8-byte number.
  serial[sizeof(serial) - 1] &= 0x7F;  // little-endian: keeps the number positive
  serial[sizeof(serial) - 1] |= 0x01;  // and of full length

  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // This is the current UTC time in 100 ns ticks since 1601, the FILETIME scale used by the
  // constants above.
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);

  std::vector<CERT_EXTENSION> extensions;
  // Each CERT_EXTENSION borrows the OID and the value bytes from request.extensions and copies
  // neither.
  for (const Extension& extension : request.extensions) {
    CERT_EXTENSION item = {};
    item.pszObjId = const_cast<LPSTR>(extension.oid);
    item.fCritical = extension.critical;
    item.Value.cbData = static_cast<DWORD>(extension.value.size());
    item.Value.pbData = const_cast<BYTE*>(extension.value.data());
    extensions.push_back(item);
  }

  const std::vector<BYTE>& issuer =
      request.issuer_name != nullptr ? *request.issuer_name : *subject_name;
  CERT_INFO info = {};
  info.dwVersion = CERT_V3;
  info.SerialNumber.cbData = sizeof(serial);
  info.SerialNumber.pbData = serial;
  info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
  info.Issuer.cbData = static_cast<DWORD>(issuer.size());
  info.Issuer.pbData = const_cast<BYTE*>(issuer.data());
  info.Subject.cbData = static_cast<DWORD>(subject_name->size());
  info.Subject.pbData = subject_name->data();
  // The certificate is valid from one hour before it was made until 30 days after.
  info.NotBefore = TicksToFileTime(ticks - kHourTicks);
  info.NotAfter = TicksToFileTime(ticks + kValidTicks);
  info.SubjectPublicKeyInfo = *key_info;
  info.cExtension = static_cast<DWORD>(extensions.size());
  info.rgExtension = extensions.data();

  CRYPT_ALGORITHM_IDENTIFIER algorithm = {};
  algorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
  DWORD size = 0;
  // The first call measures the signed certificate, and the second signs into a buffer of that
  // size.
  if (!CryptSignAndEncodeCertificate(request.signer_provider, request.signer_key_spec,
                                     X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info, &algorithm,
                                     nullptr, nullptr, &size)) {
    return LastError("CryptSignAndEncodeCertificate");
  }
  std::vector<BYTE> out(size);
  if (!CryptSignAndEncodeCertificate(request.signer_provider, request.signer_key_spec,
                                     X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info, &algorithm,
                                     nullptr, out.data(), &size)) {
    return LastError("CryptSignAndEncodeCertificate");
  }
  der->assign(reinterpret_cast<const char*>(out.data()), size);
  return Status::Ok();
}

bool BasicConstraints(bool ca, Extension* out) {
  CERT_BASIC_CONSTRAINTS2_INFO value = {};
  value.fCA = ca;
  *out = {szOID_BASIC_CONSTRAINTS2, true, {}};
  return Encode(szOID_BASIC_CONSTRAINTS2, &value, &out->value);
}

bool KeyUsage(BYTE bits, Extension* out) {
  // The key usage is one byte with no unused bits, holding the given usage flags.
  CRYPT_BIT_BLOB value = {1, &bits, 0};
  *out = {szOID_KEY_USAGE, true, {}};
  return Encode(szOID_KEY_USAGE, &value, &out->value);
}

bool ServerAuthUsage(Extension* out) {
  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_ENHKEY_USAGE value = {1, &server_auth};
  *out = {szOID_ENHANCED_KEY_USAGE, false, {}};
  return Encode(szOID_ENHANCED_KEY_USAGE, &value, &out->value);
}

bool LoopbackNames(Extension* out) {
  BYTE ip[4] = {127, 0, 0, 1};
  CERT_ALT_NAME_ENTRY entries[2] = {};
  entries[0].dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
  entries[0].IPAddress.cbData = sizeof(ip);
  entries[0].IPAddress.pbData = ip;
  entries[1].dwAltNameChoice = CERT_ALT_NAME_DNS_NAME;
  entries[1].pwszDNSName = const_cast<LPWSTR>(L"localhost");
  CERT_ALT_NAME_INFO value = {2, entries};
  *out = {szOID_SUBJECT_ALT_NAME2, false, {}};
  return Encode(szOID_SUBJECT_ALT_NAME2, &value, &out->value);
}

// ---- trust check ------------------------------------------------------------------------

std::string ReadWholeFile(const std::string& path, bool* ok) {
  *ok = false;
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
  *ok = std::ferror(file) == 0;
  std::fclose(file);
  return text;
}

// Every certificate of a PEM file, in file order.
std::vector<UniqueCertificate> LoadPemCertificates(const std::string& text) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  std::vector<UniqueCertificate> certificates;
  size_t at = 0;
  // Each BEGIN line is paired with the next END line. A BEGIN without an END ends the scan, and a
  // block that does not decode is skipped. For example, two good blocks with a broken one between
  // them give two certificates.
  while ((at = text.find(kBegin, at)) != std::string::npos) {
    const size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = text.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      continue;
    }
    const CERT_CONTEXT* certificate = CertCreateCertificateContext(kEncoding, der.data(), size);
    if (certificate != nullptr) certificates.emplace_back(certificate);
  }
  return certificates;
}

// The decoded value of an extension of the certificate; empty when it has none or it does not
// decode.
std::vector<BYTE> DecodedExtension(const CERT_CONTEXT* certificate, LPCSTR oid) {
  // The decoded structure holds pointers into this same buffer. Callers must read it in the
  // returned vector, because a copy would still point into the original.
  std::vector<BYTE> decoded;
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
  if (extension == nullptr) return decoded;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, oid, extension->Value.pbData, extension->Value.cbData,
                           0, nullptr, nullptr, &size)) {
    return decoded;
  }
  decoded.resize(size);
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, oid, extension->Value.pbData, extension->Value.cbData,
                           0, nullptr, decoded.data(), &size)) {
    decoded.clear();
  }
  return decoded;
}

bool IsCa(const CERT_CONTEXT* certificate) {
  const std::vector<BYTE> value = DecodedExtension(certificate, szOID_BASIC_CONSTRAINTS2);
  // A certificate without the basic constraints extension, or whose extension does not decode, is
  // treated as not a CA.
  return !value.empty() &&
         reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(value.data())->fCA != FALSE;
}

bool ValidNow(const CERT_CONTEXT* certificate) {
  // A null time means the current time, and 0 means it falls within NotBefore and NotAfter.
  return CertVerifyTimeValidity(nullptr, certificate->pCertInfo) == 0;
}

// Without the extension a certificate serves any purpose.
bool ForServerAuth(const CERT_CONTEXT* certificate) {
  const CERT_INFO* info = certificate->pCertInfo;
  if (CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension) == nullptr) {
    return true;
  }
  const std::vector<BYTE> value = DecodedExtension(certificate, szOID_ENHANCED_KEY_USAGE);
  // An extension that is present but does not decode refuses every purpose.
  if (value.empty()) return false;
  const auto* usage = reinterpret_cast<const CERT_ENHKEY_USAGE*>(value.data());
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::string(usage->rgpszUsageIdentifier[i]) == szOID_PKIX_KP_SERVER_AUTH) return true;
  }
  return false;
}

// The four bytes of a dotted IPv4 address; false when host is not one.
bool ParseIpv4(const std::string& host, BYTE out[4]) {
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &tail) != 4) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255) return false;
    out[i] = static_cast<BYTE>(parts[i]);
  }
  return true;
}

bool SameDnsName(const wchar_t* name, const std::string& host) {
  size_t i = 0;
  // The comparison is case-insensitive and character by character, widening each host byte on its
  // own. The lengths must match exactly, and wildcards are not supported. For example, "LocalHost"
  // matches L"localhost", but "localhost." does not.
  for (; name[i] != L'\0'; ++i) {
    if (i >= host.size() ||
        std::towlower(name[i]) != std::towlower(static_cast<unsigned char>(host[i]))) {
      return false;
    }
  }
  return i == host.size();
}

// An IP address matches only an IP entry and a name only a DNS entry, exactly.
bool IssuedForHost(const CERT_CONTEXT* certificate, const std::string& host) {
  const std::vector<BYTE> value = DecodedExtension(certificate, szOID_SUBJECT_ALT_NAME2);
  if (value.empty()) return false;
  const auto* names = reinterpret_cast<const CERT_ALT_NAME_INFO*>(value.data());
  BYTE ip[4];
  const bool is_ip = ParseIpv4(host, ip);
  // Only the subject alternative names are consulted, never the subject's common name.
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (is_ip && entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == 4 &&
        std::equal(ip, ip + 4, entry.IPAddress.pbData)) {
      return true;
    }
    if (!is_ip && entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME &&
        SameDnsName(entry.pwszDNSName, host)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The file is deleted before the folder, because RemoveDirectoryW removes only an empty folder.
LoopbackCertificates::~LoopbackCertificates() {
  if (server_key_ != 0) CryptDestroyKey(server_key_);
  if (!ca_file_.empty()) DeleteFileA(ca_file_.c_str());
  if (!folder_.empty()) RemoveDirectoryW(folder_.c_str());
}

Status LoopbackCertificates::Make() {
  HCRYPTKEY ca_key = 0;
  Status status = MakeKeyPair(AT_SIGNATURE, &ca_provider_, &ca_key);
  if (ca_key != 0) CryptDestroyKey(ca_key);  // the provider keeps the pair
  if (!status) return status;
  // server_key_ stays open for the object's lifetime and is destroyed by the destructor.
  status = MakeKeyPair(AT_KEYEXCHANGE, &server_provider_, &server_key_);
  if (!status) return status;

  // The CA signs itself: the issuer is null, and the signer is the subject's own provider and key.
  CertificateRequest ca = {"Okapa simulator test CA",
                           ca_provider_.get(),
                           AT_SIGNATURE,
                           nullptr,
                           ca_provider_.get(),
                           AT_SIGNATURE,
                           {}};
  ca.extensions.resize(2);
  if (!BasicConstraints(true, &ca.extensions[0]) ||
      !KeyUsage(CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE, &ca.extensions[1])) {
    return LastError("encoding the CA's extensions");
  }
  std::vector<BYTE> ca_name;
  std::string ca_der;
  status = MakeCertificate(ca, &ca_name, &ca_der);
  if (!status) return status;

  // Key encipherment: clients send the key exchange encrypted to this key.
  CertificateRequest server = {"localhost", server_provider_.get(), AT_KEYEXCHANGE,
                               &ca_name,    ca_provider_.get(),     AT_SIGNATURE,
                               {}};
  server.extensions.resize(4);
  if (!BasicConstraints(false, &server.extensions[0]) ||
      !KeyUsage(CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_ENCIPHERMENT_KEY_USAGE,
                &server.extensions[1]) ||
      !ServerAuthUsage(&server.extensions[2]) || !LoopbackNames(&server.extensions[3])) {
    return LastError("encoding the server's extensions");
  }
  std::vector<BYTE> server_name;
  std::string server_der;
  status = MakeCertificate(server, &server_name, &server_der);
  if (!status) return status;
  // The chain is ordered leaf first, then the CA that signed it.
  chain_ = {server_der, ca_der};
  // If writing the CA file fails, chain_ stays filled and the error is returned.
  return WriteCaFile(ca_der);
}

Status LoopbackCertificates::WriteCaFile(const std::string& ca_der) {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // GetTempPathW returns a length larger than the buffer when the path does not fit, so lengths
  // over MAX_PATH are rejected as well as zero.
  if (length == 0 || length > MAX_PATH) return LastError("GetTempPath");
  BYTE random[8];
  if (!CryptGenRandom(ca_provider_.get(), sizeof(random), random))
    return LastError("CryptGenRandom");
  wchar_t name[32];
  // Only six of the eight random bytes are used, giving 12 hex digits. The 13-character prefix
  // plus 12 digits is 25 characters, which fits in 32 with the NUL.
  std::swprintf(name, 32, L"okapa-sim-ca-%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                random[3], random[4], random[5]);
  const std::wstring folder = std::wstring(base) + name;
  // A folder that is already there is someone else's: never written into.
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return LastError("making a folder for the CA");
  // folder_ is set only once this call has made the folder, so the destructor removes nothing
  // else.
  folder_ = folder;

  DWORD size = 0;
  const auto* der = reinterpret_cast<const BYTE*>(ca_der.data());
  // CRYPT_STRING_BASE64HEADER adds the BEGIN and END CERTIFICATE lines that LoadPemCertificates
  // searches for.
  if (!CryptBinaryToStringA(der, static_cast<DWORD>(ca_der.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size)) {
    return LastError("CryptBinaryToString");
  }
  std::string pem(size, '\0');
  if (!CryptBinaryToStringA(der, static_cast<DWORD>(ca_der.size()), CRYPT_STRING_BASE64HEADER,
                            pem.data(), &size)) {
    return LastError("CryptBinaryToString");
  }
  // The second call reports the length without the terminator, so the trailing NUL is cut off.
  pem.resize(size);

  // The temporary folder's path, in the ANSI code page the library's file names use.
  const std::wstring wide_file = folder_ + L"\\ca.pem";
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, wide_file.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // The byte count from a -1 length includes the terminator, so the string holds one byte fewer.
  std::string file(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes <= 0 || WideCharToMultiByte(CP_ACP, 0, wide_file.c_str(), -1, file.data(), bytes,
                                        nullptr, nullptr) <= 0) {
    return LastError("naming the CA file");
  }
  // CREATE_NEW fails if the file already exists, and share mode 0 keeps others out while it is
  // being written.
  HANDLE out = CreateFileW(wide_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return LastError("writing " + file);
  // ca_file_ is set as soon as the file exists, so the destructor deletes it even if the write
  // below fails.
  ca_file_ = file;
  DWORD written = 0;
  const BOOL wrote = WriteFile(out, pem.data(), static_cast<DWORD>(pem.size()), &written, nullptr);
  // The error code is taken before CloseHandle can change it.
  const DWORD code = GetLastError();
  CloseHandle(out);
  if (!wrote || written != pem.size()) {
    return Status::Fail(code, "writing " + file + " failed (" + std::to_string(code) + ")");
  }
  return Status::Ok();
}

Status LoadCaFile(const std::string& ca_file, std::vector<UniqueCertificate>* cas) {
  bool read = false;
  const std::string text = ReadWholeFile(ca_file, &read);
  // An unreadable file and a file with no certificates both fail with the untrusted-root code.
  if (!read) return Status::Fail(kUntrusted, "the CA file " + ca_file + " cannot be read");
  *cas = LoadPemCertificates(text);
  if (cas->empty()) {
    return Status::Fail(kUntrusted, "the CA file " + ca_file + " holds no certificate");
  }
  return Status::Ok();
}

Status VerifyAgainstCaFile(const CERT_CONTEXT* certificate, const std::string& ca_file,
                           const std::string& host) {
  std::vector<UniqueCertificate> cas;
  const Status loaded = LoadCaFile(ca_file, &cas);
  if (!loaded) return loaded;
  return VerifyAgainstCas(certificate, cas, ca_file, host);
}

Status VerifyAgainstCas(const CERT_CONTEXT* certificate, const std::vector<UniqueCertificate>& cas,
                        const std::string& ca_file, const std::string& host) {
  // The anchor is either an exact copy of the certificate in the list, or a CA whose subject
  // matches the certificate's issuer and whose key verifies its signature. Only one level is
  // followed, and intermediate certificates are never chained.
  const CERT_CONTEXT* anchor = nullptr;
  for (const UniqueCertificate& ca : cas) {
    if (CertCompareCertificate(kEncoding, certificate->pCertInfo, ca->pCertInfo)) {
      anchor = ca.get();
      break;
    }
    if (IsCa(ca.get()) &&
        CertCompareCertificateName(kEncoding, &certificate->pCertInfo->Issuer,
                                   &ca->pCertInfo->Subject) &&
        CryptVerifyCertificateSignatureEx(0, kEncoding, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                          const_cast<CERT_CONTEXT*>(certificate),
                                          CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                          const_cast<CERT_CONTEXT*>(ca.get()), 0, nullptr)) {
      anchor = ca.get();
      break;
    }
  }
  if (anchor == nullptr) {
    return Status::Fail(kUntrusted,
                        "certificate verification failed: not issued by a CA of " + ca_file);
  }
  // Both the certificate and the CA that anchors it must be within their validity periods now.
  if (!ValidNow(certificate) || !ValidNow(anchor)) {
    return Status::Fail(kExpired, "certificate verification failed: not valid now");
  }
  if (!ForServerAuth(certificate)) {
    return Status::Fail(kWrongUsage, "certificate verification failed: not for a server");
  }
  // Checks run in a fixed order: anchor, time, usage, host. The first failure decides the code
  // returned.
  if (!IssuedForHost(certificate, host)) {
    return Status::Fail(kWrongHost, "certificate verification failed: not issued for " + host);
  }
  return Status::Ok();
}

namespace {

struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// Why the system's policy refused a chain, in words; the number for the rest.
std::string ChainRefusal(DWORD code, const std::string& host) {
  // Each known policy code gets a phrase. Any other code is shown as eight hex digits.
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_UNTRUSTEDROOT:
      return "its chain ends at a root the system does not trust";
    case CERT_E_CHAINING:
      return "no chain to a root the system trusts";
    case CERT_E_EXPIRED:
      return "not valid now";
    case CERT_E_CN_NO_MATCH:
      return "not issued for " + host;
    case CERT_E_WRONG_USAGE:
      return "not for a server";
    case CRYPT_E_REVOKED:
      return "revoked";
    case TRUST_E_CERT_SIGNATURE:
      return "a signature in its chain does not verify";
    default: {
      char number[16];
      std::snprintf(number, sizeof(number), "0x%08lX", static_cast<unsigned long>(code));
      return std::string("refused by the system's policy (") + number + ")";
    }
  }
}

}  // namespace

Status VerifyAgainstSystemRoots(const CERT_CONTEXT* certificate, const std::string& host) {
  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  const CERT_CHAIN_CONTEXT* raw = nullptr;
  // The certificate's own store is passed as an extra store, so certificates that arrived with it
  // can complete the chain. The requested usage requires server authentication.
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, 0,
                               nullptr, &raw)) {
    return LastError("CertGetCertificateChain");
  }
  UniqueChain chain(raw);

  // The host is taken as UTF-8. The SSL policy checks it against the certificate's names.
  std::wstring wide_host = Widen(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = wide_host.data();
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict = {};
  verdict.cbSize = sizeof(verdict);
  // A false return means only that the policy call itself failed. A refusal comes back in
  // verdict.dwError.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict)) {
    return LastError("CertVerifyCertificateChainPolicy");
  }
  if (verdict.dwError != 0) {
    return Status::Fail(verdict.dwError,
                        "certificate verification failed: " + ChainRefusal(verdict.dwError, host));
  }
  return Status::Ok();
}

std::wstring Widen(const std::string& text) {
  // A -1 length counts the terminator, so the string is made one character shorter and the second
  // call's NUL lands in its reserved end slot.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(size - 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
  return wide;
}

}  // namespace okapa::platform::win32
