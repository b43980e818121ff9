// The URL scheme written into the current user's keys under wine. wine does
// not show HKCU\Software\Classes through HKEY_CLASSES_ROOT, so the test
// reads HKCU directly.
#include "url_scheme.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovra::win32 {
namespace {

// A value as read back: its registry type beside the text, so a test can tell REG_SZ from
// REG_EXPAND_SZ.
struct Value {
    DWORD type = 0;
    std::wstring text;
};

// A null name reads the key's default value. A missing key, a missing value and data larger than
// the buffer all give nothing, so the tests assert the optional before looking inside.
std::optional<Value> readValue(const std::wstring& key, const wchar_t* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    Value value;
    const LSTATUS status =
        RegQueryValueExW(handle, name, nullptr, &value.type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The size comes back in bytes and counts the stored terminator: "URL:Tovra VPN" is 13
    // characters, read as 28 bytes or 14 units, and the loop cuts it back to 13. The empty "URL
    // Protocol" value ends up as empty text the same way.
    value.text.assign(buffer, size / sizeof(wchar_t));
    while (!value.text.empty() && value.text.back() == L'\0') value.text.pop_back();
    return value;
}

// Takes the key with all its subkeys. The result is ignored because on a first run there is
// nothing to delete.
void removeScheme(const wchar_t* scheme) {
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Classes\\") + scheme).c_str());
}

TEST(UrlScheme, WritesTheSchemeForTheCurrentUserAndTheLatestStartWins) {
    removeScheme(L"virerovu");
    ASSERT_TRUE(hasUrlSchemeRegistry());
    ASSERT_EQ(registerUrlScheme("virerovu", "Tovra VPN", "C:\\Old\\tovra_vpn.exe"), std::nullopt);
    // The second call meets the key the first one made, so this also covers writing over existing
    // values; the command read below must hold this path.
    ASSERT_EQ(registerUrlScheme("virerovu", "Tovra VPN", "C:\\Program Files\\Tovra VPN\\tovra_vpn.exe"),
              std::nullopt);

    const auto name = readValue(L"Software\\Classes\\virerovu", nullptr);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(name->text, L"URL:Tovra VPN");
    const auto protocol = readValue(L"Software\\Classes\\virerovu", L"URL Protocol");
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(protocol->text, L"");
    const auto command = readValue(L"Software\\Classes\\virerovu\\shell\\open\\command", nullptr);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(command->text, L"\"C:\\Program Files\\Tovra VPN\\tovra_vpn.exe\" \"%1\"");
}

TEST(UrlScheme, ABadPathFailsWithItsReasonAndKeepsWhatWasThere) {
    removeScheme(L"virerovu-test");
    ASSERT_EQ(registerUrlScheme("virerovu-test", "Tovra VPN", "C:\\a.exe"), std::nullopt);
    // The bytes FF and FE never occur in UTF-8, so the conversion throws before a key is opened
    // and the command from the first call survives.
    const auto failed = registerUrlScheme("virerovu-test", "Tovra VPN", std::string("C:\\\xff\xfe.exe"));
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("UTF-8"), std::string::npos) << *failed;
    const auto command = readValue(L"Software\\Classes\\virerovu-test\\shell\\open\\command", nullptr);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->text, L"\"C:\\a.exe\" \"%1\"");
    removeScheme(L"virerovu-test");
}

}  // namespace
}  // namespace tovra::win32
