/*
 * Calls a native library through plain C function pointers and turns the text it answers into
 * strings, failure reasons or exceptions. Each call gets its function from exportNamed, which
 * opens the library on demand and keeps the addresses it found in the shared Binding. Methods that
 * read an answer look up FreeString first, then pass the answer to withClean or changeFailure,
 * which copy the text and give the native memory back. withClean throws on a bad answer, while
 * changeFailure returns the reason so that the firewall loop can go on to the next core.
 */
#include "tovra_vpn/platform/windows/tovra_dll.h"

#include "tovra_vpn/platform/windows/readers/native_answers.h"
#include "tovra_vpn/platform/windows/win32/native_library.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tovra {

namespace {

extern "C" {
using AnswerFn = char* (*)();
using PathAnswerFn = char* (*)(const char*);
using PidAnswerFn = char* (*)(std::int32_t);
using VoidFn = void (*)();
using FreeFn = void (*)(char*);
}

// A UTF-8 argument in memory of our own, freed after the call whatever happens.
std::vector<char> argument(const std::string& text) {
    // The library gets a bare pointer and would take the first NUL as the end, so the path would
    // be cut short without notice.
    if (text.find('\0') != std::string::npos) throw std::invalid_argument("a path with a NUL character");
    if (!isValidUtf8(text)) throw std::invalid_argument("a path that is not valid UTF-8");
    // The extra byte stays zero and ends the string: a 4-byte path gives a 5-byte buffer, of which
    // memcpy fills the first 4.
    std::vector<char> copy(text.size() + 1, '\0');
    std::memcpy(copy.data(), text.data(), text.size());
    return copy;
}

// The name a core has in error messages, and the exports that check, delete and add its rule.
// Keeping them as data lets one loop serve both cores.
struct CoreExports {
    const char* core;
    const char* check;
    const char* remove;
    const char* add;
};

// Bounds the deletion loop, which would not end if the check kept answering "true".
constexpr int kMaxDeletions = 10;

}  // namespace

// Holds the library together with the addresses taken from it, as these are of use only while it
// stays loaded. The transparent std::less<> allows a lookup by string_view without building a
// std::string.
struct TovraDll::Binding {
    std::string path;
    NativeLibrary library;
    std::map<std::string, void*, std::less<>> exports;
};

TovraDll::TovraDll(std::string libraryPath) : _binding(std::make_unique<Binding>()) {
    _binding->path = std::move(libraryPath);
}

// Defaulted here because unique_ptr needs the complete Binding to delete it, and the header only
// declares that type. A moved-from object has no binding, so it may only be assigned to or
// destroyed.
TovraDll::~TovraDll() = default;
TovraDll::TovraDll(TovraDll&&) noexcept = default;
TovraDll& TovraDll::operator=(TovraDll&&) noexcept = default;

// Fn must match the export's real signature, since the cast cannot check it. An address is stored
// only after both throws are passed, so a failure leaves no entry and a later call looks again.
template <typename Fn>
Fn TovraDll::exportNamed(const char* name) {
    auto& b = *_binding;
    auto found = b.exports.find(std::string_view(name));
    if (found == b.exports.end()) {
        if (!b.library.isOpen() && !b.library.open(b.path))
            throw std::runtime_error("cannot load the native library " + b.path + ": " + b.library.error());
        void* symbol = b.library.symbol(name);
        if (!symbol) throw std::runtime_error(std::string("the native library has no export ") + name);
        found = b.exports.emplace(name, symbol).first;
    }
    return reinterpret_cast<Fn>(found->second);
}

void TovraDll::requireFreeString() { exportNamed<FreeFn>("FreeString"); }

void TovraDll::release(char* answer) {
    if (answer) exportNamed<FreeFn>("FreeString")(answer);
}

std::string TovraDll::withClean(const char* answer) {
    if (!answer) throw std::runtime_error("the native library answered null");
    // Copied before the release, which ends the life of the native buffer. The UTF-8 check comes
    // after it, so its throw leaves nothing unreleased.
    std::string text(answer);
    release(const_cast<char*>(answer));
    if (!isValidUtf8(text)) throw std::runtime_error("the native library answered text that is not valid UTF-8");
    return text;
}

std::optional<std::string> TovraDll::changeFailure(char* answer) {
    if (!answer) return "the native library answered null";
    std::string text(answer);
    release(answer);
    if (!isValidUtf8(text)) return "the native library answered text that is not valid UTF-8";
    return firewallChangeFailed(text) ? std::optional<std::string>(std::move(text)) : std::nullopt;
}

void TovraDll::ensureFirewallRules(const std::string& singBoxPath, const std::string& xrayPath) {
    // Both paths are checked first: a bad one must not cost a rule that exists.
    const std::pair<CoreExports, std::vector<char>> cores[] = {
        {{"sing-box", "CheckFirewallRule", "DeleteFirewallRule", "AddFirewallRule"}, argument(singBoxPath)},
        {{"Xray", "CheckXrayFirewallRule", "DeleteXrayFirewallRule", "AddXrayFirewallRule"}, argument(xrayPath)},
    };
    // A refused change (no administrator rights, a firewall that says no)
    // does not stop the other core's rule; it is reported once both were tried.
    std::vector<std::string> failures;
    for (const auto& [names, path] : cores) {
        requireFreeString();
        const auto check = exportNamed<AnswerFn>(names.check);
        int deletions = 0;
        std::optional<std::string> deleteFailure;
        // The check runs before the count is compared. With two matching rules it runs three times
        // and deletes twice; if it keeps answering "true", an eleventh check follows the tenth
        // deletion and the loop ends.
        while (ruleExistsAnswer(withClean(check())) && deletions < kMaxDeletions) {
            const auto failure = changeFailure(exportNamed<AnswerFn>(names.remove)());
            // Keeps the first reason alone, so ten refused deletions add one entry to the report,
            // not ten.
            if (failure && !deleteFailure) deleteFailure = failure;
            ++deletions;
        }
        if (deleteFailure)
            failures.push_back("the " + std::string(names.core) + " rule was not removed: " + *deleteFailure);
        // Tried even when a deletion failed, so that the given executable still gets its rule if
        // the firewall allows it.
        if (const auto failure = changeFailure(exportNamed<PathAnswerFn>(names.add)(path.data())))
            failures.push_back("the " + std::string(names.core) + " rule was not added: " + *failure);
    }
    if (failures.empty()) return;
    std::string message = "firewall rules not updated: " + failures.front();
    for (std::size_t i = 1; i < failures.size(); ++i)
        message += "; " + failures[i];
    throw std::runtime_error(message);
}

void TovraDll::assignToJobObject(int pid) {
    requireFreeString();
    const std::string answer = withClean(exportNamed<PidAnswerFn>("AssignToJobObject")(static_cast<std::int32_t>(pid)));
    if (const auto failure = jobObjectFailure(answer)) throw std::runtime_error(*failure);
}

// This export answers nothing, so FreeString is not needed.
void TovraDll::stopSingBox() { exportNamed<VoidFn>("StopSingBox")(); }

}  // namespace tovra
