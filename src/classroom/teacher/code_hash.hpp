// A teacher's code as it is kept, wherever a class is kept (a class's
// folder, the database): a salted hash of its normal form
// (normal_teacher_code), never the code. On POSIX it is scrypt (OpenSSL),
// "scrypt$LOGN$R$P$SALT$KEY"; the Windows build, which has no OpenSSL,
// makes PBKDF2-HMAC-SHA256 with the system's own calls,
// "pbkdf2-sha256$ROUNDS$SALT$KEY" (salt and key in hex).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace classroom {

// Throws std::runtime_error when the system cannot make one.
std::string hash_teacher_code(std::string_view code);
// Whether `code` (in any form) is the one `stored` was made of; a stored
// text that is no hash this program makes opens nothing.
bool teacher_code_matches(const std::string& stored, std::string_view code);

// Bytes as small hex digits, and back (nothing for a text that is not hex).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// `count` random bytes from the system.
std::string random_bytes(std::size_t count);

}  // namespace classroom
