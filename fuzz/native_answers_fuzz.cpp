// Any text as an answer of the native support library: the UTF-8 check,
// the rule check and the job-object judgement never crash, and only the
// answers the binding documents change the outcome.
#include "tovra_vpn/platform/windows/readers/native_answers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The library hands over NUL-terminated texts: the answer ends at the first NUL.
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const std::string_view text(answer.c_str());
    (void)tovra::isValidUtf8(text);
    if (tovra::ruleExistsAnswer(text) != (text == "true")) std::abort();
    const auto failure = tovra::jobObjectFailure(text);
    if (failure.has_value() != (text.find("Error") != std::string_view::npos)) std::abort();
    if (failure && *failure != "AssignToJobObject failed: " + std::string(text)) std::abort();
    return 0;
}
