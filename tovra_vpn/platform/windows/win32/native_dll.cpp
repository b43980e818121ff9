// The native support library: firewall rules for the two cores, the client's
// job object, stopping sing-box. Answers are UTF-8 texts in memory of this
// module, so only its FreeString may release them.
#include "native_exports.h"

#include "firewall_rules.h"
#include "job_object.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

constexpr const wchar_t* kSingBoxRule = L"Tovra VPN sing-box";
constexpr const wchar_t* kXrayRule = L"Tovra VPN Xray";

char* give(const std::string& text) {
    char* answer = static_cast<char*>(std::malloc(text.size() + 1));
    if (answer) std::memcpy(answer, text.c_str(), text.size() + 1);
    return answer;
}

// No C++ exception may cross the C boundary; the caller treats null as failure.
template <typename Work>
char* answer(Work work) {
    try {
        return give(work());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

char* CheckFirewallRule() { return answer([] { return tovra::native::FirewallRules::check(kSingBoxRule); }); }
char* DeleteFirewallRule() { return answer([] { return tovra::native::FirewallRules::remove(kSingBoxRule); }); }
char* AddFirewallRule(const char* executablePath) {
    return answer([&] { return tovra::native::FirewallRules::add(kSingBoxRule, executablePath); });
}
char* CheckXrayFirewallRule() { return answer([] { return tovra::native::FirewallRules::check(kXrayRule); }); }
char* DeleteXrayFirewallRule() { return answer([] { return tovra::native::FirewallRules::remove(kXrayRule); }); }
char* AddXrayFirewallRule(const char* executablePath) {
    return answer([&] { return tovra::native::FirewallRules::add(kXrayRule, executablePath); });
}
char* AssignToJobObject(std::int32_t pid) { return answer([&] { return tovra::native::JobObject::assign(pid); }); }

void StopSingBox() {
    try {
        tovra::native::JobObject::terminateImage(L"sing-box.exe");
    } catch (...) {
    }
}

void FreeString(char* text) { std::free(text); }

// FreeLibrary closes the job (its processes end with it); at process exit the
// system closes the handle itself.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) tovra::native::JobObject::close();
    return TRUE;
}
