#pragma once

// The C exports of the native support library, shared by the Windows DLL and
// the stand-in of this machine. Every returned text is UTF-8, NUL-terminated,
// owned by the caller and released with FreeString.

#include <cstdint>

#ifdef _WIN32
#define TOVRA_NATIVE_API extern "C" __declspec(dllexport)
#else
#define TOVRA_NATIVE_API extern "C" __attribute__((visibility("default")))
#endif

TOVRA_NATIVE_API char* CheckFirewallRule();
TOVRA_NATIVE_API char* DeleteFirewallRule();
TOVRA_NATIVE_API char* AddFirewallRule(const char* executablePath);
TOVRA_NATIVE_API char* CheckXrayFirewallRule();
TOVRA_NATIVE_API char* DeleteXrayFirewallRule();
TOVRA_NATIVE_API char* AddXrayFirewallRule(const char* executablePath);
TOVRA_NATIVE_API char* AssignToJobObject(std::int32_t pid);
TOVRA_NATIVE_API void StopSingBox();
TOVRA_NATIVE_API void FreeString(char* text);
