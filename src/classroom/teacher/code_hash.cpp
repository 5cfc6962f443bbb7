/*
 * Turns a teacher's code into a slow, salted hash kept as one '$'-separated text, and later checks
 * a typed code against such a text. Hashing normalizes the code, draws a fresh salt, derives a
 * 32-byte key and writes the cost beside the salt and key. Checking splits the text, reads cost
 * and salt back from it, derives the key again and compares the two keys. One derivation is
 * compiled in per platform, so a text made by the other scheme does not match. The functions share
 * no state.
 */
#include "classroom/teacher/code_hash.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/kdf.h>
#endif

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "classroom/teacher/teacher_gate.hpp"

namespace classroom {

namespace {

constexpr std::size_t salt_bytes = 16, key_bytes = 32;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parts of a stored hash between its '$'.
std::vector<std::string> parts_of(const std::string& stored) {
  // Empty parts are kept: "a$$b" gives three parts, and "a$" gives two with the second empty. A
  // text without '$' comes back as one part, so the result is never empty.
  std::vector<std::string> part;
  for (std::size_t at = 0;;) {
    const std::size_t end = stored.find('$', at);
    part.push_back(stored.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return part;
}

// The form codes were compared in before Cyrillic letters were taken in
// any case (a-z alone upper-cased): a hash kept then was made of it.
std::string earlier_normal_form(std::string_view code) {
  std::string out;
  for (const char c : code) {
    // "ab-1 c" becomes "AB1C", and bytes outside a-z pass unchanged. The output must stay exactly
    // as it is, or hashes made from this form stop matching.
    if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// A small decimal number of a stored hash, or nothing.
std::optional<unsigned> number_of(const std::string& text, std::size_t max_digits) {
  // Checked before std::stoul, which would throw on an empty text and accept a sign or leading
  // spaces. With at most 8 digits the largest value is 99999999, which fits an unsigned.
  if (text.empty() || text.size() > max_digits || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<unsigned>(std::stoul(text));
}

#ifdef _WIN32
constexpr unsigned pbkdf2_rounds = 600000;

std::optional<std::string> pbkdf2(std::string_view code, std::string_view salt, unsigned rounds) {
  // When a code is checked, the rounds come from the stored text, so a count outside these limits
  // is refused before any work is spent on it.
  if (rounds < 10000 || rounds > 10000000) return std::nullopt;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return std::nullopt;
  std::string key(key_bytes, '\0');
  const NTSTATUS status = BCryptDeriveKeyPBKDF2(
      alg, reinterpret_cast<PUCHAR>(const_cast<char*>(code.data())), static_cast<ULONG>(code.size()),
      reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.size()), rounds,
      reinterpret_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0);
  // Closed before the status is looked at, so a failed derivation releases the handle too.
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!BCRYPT_SUCCESS(status)) return std::nullopt;
  return key;
}
#else
// The cost: 2^15 rounds of 8 blocks, 32 MB.
constexpr unsigned scrypt_log_n = 15, scrypt_r = 8, scrypt_p = 1;

std::optional<std::string> scrypt(std::string_view code, std::string_view salt, unsigned log_n, unsigned r,
                                  unsigned p) {
  if (log_n < 10 || log_n > 20 || r < 1 || r > 32 || p < 1 || p > 4) return std::nullopt;
  const std::uint64_t n = std::uint64_t{1} << log_n;
  // What scrypt needs, plus 1 MiB to spare: for 15, 8 and 1 that is 1024 * 32771 + 1048576 =
  // 34606080 bytes. The sum is 64-bit because at the upper limits it passes 2^32.
  const std::uint64_t memory = 128 * std::uint64_t{r} * (n + p + 2) + (std::uint64_t{1} << 20);
  std::string key(key_bytes, '\0');
  if (EVP_PBE_scrypt(code.data(), code.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     n, r, p, memory, reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1)
    return std::nullopt;
  return key;
}
#endif

}  // namespace

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned char: a byte such as 0xAF could otherwise be negative and index before the
  // digits. It gives 'a' (10), then 'f' (15).
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "2f" gives 2 * 16 + 15 = 47. An empty text gives empty bytes, not nothing.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  system_random_bytes(reinterpret_cast<unsigned char*>(out.data()), count);
  return out;
}

std::string hash_teacher_code(std::string_view code) {
  const std::string salt = random_bytes(salt_bytes);
#ifdef _WIN32
  const std::optional<std::string> key = pbkdf2(normal_teacher_code(code), salt, pbkdf2_rounds);
  if (!key) throw std::runtime_error("the teacher's code cannot be hashed");
  return "pbkdf2-sha256$" + std::to_string(pbkdf2_rounds) + "$" + to_hex(salt) + "$" + to_hex(*key);
#else
  const std::optional<std::string> key = scrypt(normal_teacher_code(code), salt, scrypt_log_n, scrypt_r, scrypt_p);
  if (!key) throw std::runtime_error("the teacher's code cannot be hashed");
  // The cost is written out because checking uses the stored numbers, not the constants; the
  // constants can change within scrypt's limits and older hashes still match.
  return "scrypt$" + std::to_string(scrypt_log_n) + "$" + std::to_string(scrypt_r) + "$" +
         std::to_string(scrypt_p) + "$" + to_hex(salt) + "$" + to_hex(*key);
#endif
}

bool teacher_code_matches(const std::string& stored, std::string_view code) {
  const std::vector<std::string> part = parts_of(stored);
  // Index of the salt: 4 of 6 parts for scrypt, 2 of 4 for PBKDF2. With a single part the unsigned
  // subtraction wraps, so it must not be used before the size check below.
  const std::size_t numbers = part.size() - 2;  // the salt and the key come last
  if (part.size() < 4) return false;
  const std::optional<std::string> salt = from_hex(part[numbers]), key = from_hex(part[numbers + 1]);
  if (!salt || !key || key->size() != key_bytes) return false;
  std::function<std::optional<std::string>(const std::string&)> hash;
#ifdef _WIN32
  if (part[0] != "pbkdf2-sha256" || part.size() != 4) return false;
  const std::optional<unsigned> rounds = number_of(part[1], 8);
  if (!rounds) return false;
  hash = [&](const std::string& normal) { return pbkdf2(normal, *salt, *rounds); };
#else
  if (part[0] != "scrypt" || part.size() != 6) return false;
  const std::optional<unsigned> log_n = number_of(part[1], 2), r = number_of(part[2], 2), p = number_of(part[3], 2);
  if (!log_n || !r || !p) return false;
  hash = [&](const std::string& normal) { return scrypt(normal, *salt, *log_n, *r, *p); };
#endif
  const std::string normal = normal_teacher_code(code);
  const std::optional<std::string> again = hash(normal);
  if (again && same_secret(*again, *key)) return true;
  // A code with small Cyrillic letters may be kept in the earlier form.
  const std::string earlier = earlier_normal_form(code);
  // Equal forms would give the same key, so the second slow derivation is skipped.
  if (earlier == normal) return false;
  const std::optional<std::string> before = hash(earlier);
  return before && same_secret(*before, *key);
}

}  // namespace classroom
