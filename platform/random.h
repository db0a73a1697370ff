// Random bytes from the system's cryptographic source, for identifiers that must not repeat
// across runs or installations, and for names that no other writer picks.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace varnel::platform {

// Fills `out` from the kernel's random source (getrandom); waits for it to be seeded if needed.
void random_bytes(std::span<unsigned char> out);

// `bytes` random bytes as 2 x `bytes` lowercase hex digits, for names of files and folders.
std::string random_hex(std::size_t bytes);

}  // namespace varnel::platform
