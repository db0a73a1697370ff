// Random bytes from the system's cryptographic source, for identifiers that must not repeat
// across runs or installations.
#pragma once

#include <span>

namespace varnel::platform {

// Fills `out` from the kernel's random source (getrandom); waits for it to be seeded if needed.
void random_bytes(std::span<unsigned char> out);

}  // namespace varnel::platform
