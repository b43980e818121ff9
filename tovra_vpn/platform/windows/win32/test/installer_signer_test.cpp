// The installer signer's pin, the same cases on both systems: built into the
// suite under wine and into the updater's tests here.
#include "installer_signer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace tovra::win32 {
namespace {

// Byte i is first + i * step, cut to eight bits, so one start and step give the same digest on
// each run. From 0x10 with step 3 the bytes are 0x10, 0x13, 0x16 and so on up to 0x6d.
Sha256 digestOf(std::uint8_t first, std::uint8_t step) {
    Sha256 digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(first + i * step);
    return digest;
}

const Sha256 kLeaf = digestOf(0x10, 3);
// Derived from kLeaf, so it has to stay below it: within one file, globals are initialised in the
// order they are written.
const std::string kLeafHex = toHex(kLeaf);

// Takes two digits at a time and puts a colon before each pair but the first: "10131c" becomes
// "10:13:1C", and a full thumbprint of 64 digits becomes 95 characters.
std::string upperWithColons(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!out.empty()) out += ':';
        for (const char c : hex.substr(i, 2))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

TEST(InstallerSignerTest, OnlyAPinnedCertificateIsAccepted) {
    // Shares its first byte, 0x10, with kLeaf and differs from the second on (0x15 against 0x13),
    // so a comparison of the start alone would not tell them apart.
    const std::string other = toHex(digestOf(0x10, 5));
    struct Case {
        const char* what;
        InstallerSigner signer;
        // Empty means accepted; otherwise the whole text must match, so a reworded message needs
        // its case changed too.
        std::optional<std::string> refusal;
    };
    // One malformed entry refuses the whole list, even beside the right pin. The case that is not
    // hex replaces the first digit and keeps all 64 characters, so only the digit check can refuse
    // it.
    const std::vector<Case> cases = {
        {"the pinned certificate", {"Tovra", kLeafHex}, std::nullopt},
        {"pinned in upper case with colons", {"Tovra", upperWithColons(kLeafHex)}, std::nullopt},
        {"one of two pins, spaces around", {"Tovra", other + " , " + kLeafHex}, std::nullopt},
        {"another certificate of the same name",
         {"Tovra", other},
         "signed with a certificate that is not pinned (SHA-256 " + kLeafHex + ")"},
        {"a pin one byte short",
         {"Tovra", kLeafHex.substr(0, 62)},
         "the installer certificate pin is not a list of SHA-256 thumbprints"},
        {"a pin one digit long",
         {"Tovra", kLeafHex + "0"},
         "the installer certificate pin is not a list of SHA-256 thumbprints"},
        {"a pin that is not hex",
         {"Tovra", std::string("g").append(kLeafHex, 1)},
         "the installer certificate pin is not a list of SHA-256 thumbprints"},
        {"an empty entry beside the pin",
         {"Tovra", kLeafHex + ","},
         "the installer certificate pin is not a list of SHA-256 thumbprints"},
        {"no pin", {"Tovra", ""}, "no installer signing certificate is pinned"},
        {"no publisher", {"", kLeafHex}, "no installer publisher is configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(signerPinRefusal(c.signer, kLeaf), c.refusal);
    }
}

TEST(InstallerSignerTest, SettingsThatCannotAcceptAnyInstallerAreRefusedUpFront) {
    EXPECT_EQ(signerSettingsRefusal({"Tovra", kLeafHex}), std::nullopt);
    EXPECT_EQ(signerSettingsRefusal({"Tovra", ""}), "no installer signing certificate is pinned");
    // With both settings empty the publisher is the one reported.
    EXPECT_EQ(signerSettingsRefusal({"", ""}), "no installer publisher is configured");
    // Both notations must parse to the same bytes, and a repeated pin stays in the list twice.
    const auto pins = parseSignerPins(upperWithColons(kLeafHex) + "," + kLeafHex);
    ASSERT_TRUE(pins.has_value());
    EXPECT_EQ(*pins, (std::vector<Sha256>{kLeaf, kLeaf}));
}

#ifdef _WIN32
TEST(InstallerSignerTest, TheSystemDigestIsSha256) {
    const std::string abc = "abc";
    const auto digest = sha256Digest(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(toHex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
#endif

}  // namespace
}  // namespace tovra::win32
