#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel::platform {
namespace {

std::string digest_of(std::string_view bytes, Sha256::Code code) {
  Sha256 hash(code);
  hash.update(bytes);
  return sha256_hex(hash.finish());
}

// Both codes, whichever this processor's fastest is.
constexpr Sha256::Code kCodes[] = {Sha256::Code::Fastest, Sha256::Code::Portable};

TEST(Sha256, MatchesThePublishedDigests) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Around the padding's edges: the length field fits in the last block up to 55 bytes;
      // from 56 it needs a block of its own.
      {"55 a", std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'),
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"119 a", std::string(119, 'a'),
       "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {"120 a", std::string(120, 'a'),
       "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const auto code : kCodes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (code == Sha256::Code::Portable ? ", portable" : ""));
      EXPECT_EQ(digest_of(c.message, code), c.digest);
    }
  }
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::string message(100000, '\0');
  std::uint32_t x = 12345;
  for (auto& byte : message) {
    x = x * 1103515245 + 12345;
    byte = static_cast<char>(x >> 16);
  }
  const std::string whole = digest_of(message, Sha256::Code::Portable);
  ASSERT_EQ(digest_of(message, Sha256::Code::Fastest), whole);

  // Odd sizes, so that pieces end inside, at and across block edges; empty ones too.
  const std::size_t sizes[] = {1, 0, 3, 63, 64, 65, 7, 127, 128, 1000, 4093, 0, 65536};
  for (const auto code : kCodes) {
    SCOPED_TRACE(code == Sha256::Code::Portable ? "portable" : "fastest");
    Sha256 hash(code);
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < message.size(); ++i) {
      const std::size_t size = std::min(sizes[i % std::size(sizes)], message.size() - offset);
      hash.update(std::string_view(message).substr(offset, size));
      offset += size;
    }
    EXPECT_EQ(sha256_hex(hash.finish()), whole);

    // A view of nothing at all, with no data pointer, adds nothing, wherever in a block it comes.
    for (int i = 0; i < 3; ++i) hash.update(std::string_view());
    EXPECT_EQ(sha256_hex(hash.finish()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    hash.update("ab");
    hash.update(std::string_view());
    hash.update("c");
    EXPECT_EQ(sha256_hex(hash.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A finished hash starts again on an empty stream.
    hash.update("abc");
    EXPECT_EQ(sha256_hex(hash.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

}  // namespace
}  // namespace varnel::platform
