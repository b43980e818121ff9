/*
 * Looks up, removes and adds Windows Firewall rules through COM and answers each request with a
 * text. Each public method passes a lambda to withRules, which starts COM, opens the rule
 * collection and runs the lambda, or returns the error text of the step that failed. Nothing is
 * kept between calls: COM, the policy and the collection are set up anew each time. Small owner
 * classes release interfaces and strings on every return path.
 */
#include "firewall_rules.h"

#include <windows.h>
#include <initguid.h>
#include <netfw.h>

#include <cstdio>
#include <string>

namespace tovra::native {

namespace {

// The Windows Firewall's value for "any protocol" (absent from some headers).
constexpr NET_FW_IP_PROTOCOL kAnyProtocol = static_cast<NET_FW_IP_PROTOCOL>(256);

// Gives, for example, "Error: adding the rule failed (0x80070005)"; snprintf cuts a longer text to
// fit the buffer.
std::string failure(const char* what, HRESULT hr) {
    char text[128];
    std::snprintf(text, sizeof text, "Error: %s failed (0x%08lX)", what, static_cast<unsigned long>(hr));
    return text;
}

// COM for the calling thread, unless the thread already has it.
class ComScope {
public:
    ComScope() : _hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        // S_FALSE, meaning COM was already running on this thread, also counts as success and
        // needs its matching CoUninitialize. RPC_E_CHANGED_MODE took no reference, so it must not
        // be balanced.
        if (SUCCEEDED(_hr)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    // A thread that runs another apartment model can still make the calls.
    bool usable() const { return SUCCEEDED(_hr) || _hr == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return _hr; }

private:
    HRESULT _hr;
};

// Owns one reference to a COM interface and releases it at the end of the scope. Copying is
// disabled because a copy without AddRef would release twice.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (_p) _p->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return _p; }
    T* get() const { return _p; }
    // The callee writes straight into the pointer without releasing an earlier one, so pass it
    // only while it is still empty.
    T** out() { return &_p; }
    void** outVoid() { return reinterpret_cast<void**>(&_p); }

private:
    T* _p = nullptr;
};

// Owns a BSTR, the length-prefixed string type the firewall interfaces expect. Test it before use:
// the allocation can give null, which SysFreeString accepts.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : _b(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(_b); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return _b; }
    explicit operator bool() const { return _b != nullptr; }

private:
    BSTR _b;
};

// The rule collection, or an error answer in `error`.
bool openRules(ComPtr<INetFwRules>& rules, std::string& error) {
    // Needed only to reach the collection; `rules` holds its own reference after this one is
    // released.
    ComPtr<INetFwPolicy2> policy;
    HRESULT hr = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                  policy.outVoid());
    if (FAILED(hr)) {
        error = failure("opening the firewall policy", hr);
        return false;
    }
    hr = policy->get_Rules(rules.out());
    if (FAILED(hr) || !rules.get()) {
        error = failure("reading the firewall rules", hr);
        return false;
    }
    return true;
}

// Accepts "C:\app.exe", "C:/app.exe" and "\\server\share"; refuses "app.exe", "\app.exe" and
// "C:app.exe", which depend on the current directory or drive. Only the start is examined, not
// whether the file exists.
bool absolute(const std::wstring& path) {
    const bool drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

// UTF-8 to UTF-16, refusing malformed input instead of guessing.
bool widen(const char* text, std::wstring& out) {
    // With -1 as input length the count includes the terminator: "abc" gives 4, and the final
    // resize drops it to leave 3 characters.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return false;
    out.assign(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), length) != length) return false;
    out.resize(static_cast<size_t>(length - 1));
    return true;
}

template <typename Work>
std::string withRules(Work work) {
    // Declared first so that it is destroyed last: the collection must be released before
    // CoUninitialize runs.
    ComScope com;
    if (!com.usable()) return failure("starting COM", com.result());
    ComPtr<INetFwRules> rules;
    std::string error;
    if (!openRules(rules, error)) return error;
    return work(rules.get());
}

}  // namespace

std::string FirewallRules::check(const wchar_t* ruleName) {
    return withRules([&](INetFwRules* rules) -> std::string {
        Bstr name(ruleName);
        if (!name) return "Error: out of memory";
        ComPtr<INetFwRule> rule;
        const HRESULT hr = rules->Item(name.get(), rule.out());
        if (hr == S_OK) return "true";
        // The only failure that means the rule is absent; any other code is reported as an error,
        // not as "false".
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return "false";
        return failure("looking up the rule", hr);
    });
}

std::string FirewallRules::remove(const wchar_t* ruleName) {
    return withRules([&](INetFwRules* rules) -> std::string {
        Bstr name(ruleName);
        if (!name) return "Error: out of memory";
        const HRESULT hr = rules->Remove(name.get());
        return SUCCEEDED(hr) ? "OK" : failure("removing the rule", hr);
    });
}

std::string FirewallRules::add(const wchar_t* ruleName, const char* executablePath) {
    // The path is checked before COM starts, so a bad argument never reaches the firewall.
    if (!executablePath) return "Error: no executable path";
    std::wstring path;
    if (!widen(executablePath, path)) return "Error: the executable path is not valid UTF-8";
    if (!absolute(path)) return "Error: the executable path is not absolute";
    return withRules([&](INetFwRules* rules) -> std::string {
        ComPtr<INetFwRule> rule;
        // This rule is a free-standing object; the firewall does not know it until rules->Add.
        HRESULT hr = CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule, rule.outVoid());
        if (FAILED(hr)) return failure("creating a rule", hr);
        Bstr name(ruleName);
        Bstr application(path.c_str());
        if (!name || !application) return "Error: out of memory";
        // Each property is set before Add, so a failure at any of these steps returns without
        // having changed the policy.
        if (FAILED(hr = rule->put_Name(name.get()))) return failure("naming the rule", hr);
        if (FAILED(hr = rule->put_ApplicationName(application.get()))) return failure("setting the program", hr);
        if (FAILED(hr = rule->put_Protocol(kAnyProtocol))) return failure("setting the protocol", hr);
        if (FAILED(hr = rule->put_Direction(NET_FW_RULE_DIR_IN))) return failure("setting the direction", hr);
        if (FAILED(hr = rule->put_Action(NET_FW_ACTION_ALLOW))) return failure("setting the action", hr);
        // Applies to the domain, private and public profiles alike, so the rule keeps working when
        // the network changes category.
        if (FAILED(hr = rule->put_Profiles(NET_FW_PROFILE2_ALL))) return failure("setting the profiles", hr);
        if (FAILED(hr = rule->put_Enabled(VARIANT_TRUE))) return failure("enabling the rule", hr);
        if (FAILED(hr = rules->Add(rule.get()))) return failure("adding the rule", hr);
        return "OK";
    });
}

}  // namespace tovra::native
