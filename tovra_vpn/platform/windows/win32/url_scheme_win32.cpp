/*
 * Registers the URL scheme by writing three string values under the current user's classes. The
 * texts are converted first, then the scheme's key is made and filled, then the command key below
 * it. The first step that fails ends the work and its text is returned; values written before it
 * stay. Exceptions from the conversion are turned into the same kind of answer.
 */
#include "url_scheme.h"

#include "utf16_text.h"

namespace tovra::win32 {

namespace {

// Closes the key on every way out.
class Key {
public:
    Key() = default;
    ~Key() {
        if (_key) RegCloseKey(_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For one call on an empty Key: a second handle written here would replace the first without
    // closing it.
    HKEY* out() { return &_key; }
    HKEY get() const { return _key; }

private:
    HKEY _key = nullptr;
};

std::string failure(const char* step, LSTATUS status) {
    return std::string(step) + " failed (error " + std::to_string(static_cast<long>(status)) + ")";
}

// The size is in bytes and includes the terminator, so an empty string is stored as 2 bytes, not
// 0.
LSTATUS setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::string urlSchemeCommand(const std::string& exePath) { return "\"" + exePath + "\" \"%1\""; }

bool hasUrlSchemeRegistry() { return true; }

std::optional<std::string> registerUrlScheme(const std::string& scheme, const std::string& name,
                                             const std::string& exePath) {
    try {
        // All three conversions come before the registry is touched, so text that is not UTF-8
        // leaves an earlier registration as it was.
        const std::wstring path = L"Software\\Classes\\" + toWide(scheme);
        const std::wstring description = L"URL:" + toWide(name);
        const std::wstring command = toWide(urlSchemeCommand(exePath));
        Key key;
        // Opens the key if it exists, which lets a later start overwrite the values.
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_WRITE, nullptr, key.out(), nullptr);
        if (status != ERROR_SUCCESS) return failure("creating the scheme's key", status);
        if ((status = setString(key.get(), nullptr, description)) != ERROR_SUCCESS)
            return failure("setting the scheme's name", status);
        if ((status = setString(key.get(), L"URL Protocol", L"")) != ERROR_SUCCESS)
            return failure("setting \"URL Protocol\"", status);
        Key open;
        // One call makes the missing levels in between, shell and open, as well.
        status = RegCreateKeyExW(key.get(), L"shell\\open\\command", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, open.out(), nullptr);
        if (status != ERROR_SUCCESS) return failure("creating shell\\open\\command", status);
        if ((status = setString(open.get(), nullptr, command)) != ERROR_SUCCESS)
            return failure("setting the open command", status);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

}  // namespace tovra::win32
