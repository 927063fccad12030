#include "peer_endpoint/kept_signer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peer_endpoint/kept_identity.h"

namespace peer_endpoint {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/kept-signer-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

template <std::size_t N>
std::array<std::uint8_t, N> from_hex(const std::string& hex) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string to_hex(const SigningKey& key) {
    std::string out;
    for (std::uint8_t b : key) out += {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
    return out;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The first test vector of RFC 8032 (empty message): the check agrees with the standard.
TEST(KeptSigner, VerifiesTheStandardTestVector) {
    const auto key = from_hex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const auto signature = from_hex<64>(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
        "b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(verify_signature(key, {}, signature));
    Signature flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(verify_signature(key, {}, flipped));
    // The same signature with the group order added to its scalar: a second form of it that a
    // check must refuse, or signed changes could be copied under another hash.
    const auto order = from_hex<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    Signature malleated = signature;
    unsigned carry = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const unsigned sum = malleated[32 + i] + order[i] + carry;
        malleated[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(verify_signature(key, {}, malleated));
}

TEST(KeptSigner, SignsWithTheKeptIdentityAndOnlyThatMessageVerifies) {
    TempDir dir;
    const fs::path file = dir.path / "sync-key";
    auto signer = KeptSigner::open(file);
    ASSERT_TRUE(signer) << signer.error().message;
    auto id = kept_identity_id(file);
    ASSERT_TRUE(id);
    EXPECT_EQ(to_hex(signer->public_key()), *id);
    auto again = KeptSigner::open(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_key(), signer->public_key());

    const std::string message = "a change's contents";
    const Signature signature = signer->sign(bytes_of(message));
    EXPECT_TRUE(verify_signature(signer->public_key(), bytes_of(message), signature));
    EXPECT_EQ(again->sign(bytes_of(message)), signature);  // Ed25519 is deterministic
    EXPECT_FALSE(verify_signature(signer->public_key(), bytes_of("a change's content"), signature));
    auto other = KeptSigner::generate();
    ASSERT_TRUE(other);
    EXPECT_NE(other->public_key(), signer->public_key());
    EXPECT_FALSE(verify_signature(other->public_key(), bytes_of(message), signature));
}

TEST(KeptSigner, RefusesAFileWithoutAKey) {
    TempDir dir;
    const fs::path file = dir.path / "sync-key";
    std::ofstream(file) << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    auto signer = KeptSigner::open(file);
    ASSERT_FALSE(signer);
    EXPECT_EQ(signer.error().message, "identity key file holds no Ed25519 key");
}

}  // namespace
}  // namespace peer_endpoint
