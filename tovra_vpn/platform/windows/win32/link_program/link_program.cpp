// The program the client's URL scheme starts: tovra_vpn_link.exe "<link>".
// It runs as the user (its manifest asks for nothing), so a link opened
// while the client runs raises no elevation prompt; see link_handover.h.
#include "command_line.h"
#include "debug_output.h"
#include "link_handover.h"
#include "system_paths.h"

#include <objbase.h>

#include <chrono>
#include <string>

namespace {

// How long a client that has just started is given to listen.
constexpr std::chrono::milliseconds kHandOverLimit(5000);

}  // namespace

int main(int argc, char** argv) {
    using namespace tovra::win32;
    const std::vector<std::string> arguments = commandLineArguments(argc, argv);
    const std::string link = arguments.size() > 1 ? arguments[1] : std::string();
    const std::optional<std::string> self = executablePath();
    if (!self) {
        writeDebugOutput("tovra_vpn_link: its own path is unknown");
        return 1;
    }
    const std::string client = self->substr(0, self->find_last_of("\\/") + 1) + "tovra_vpn.exe";
    // The shell's start of the client wants COM in this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::string error;
    const auto result = handOverLink("tovra-vpn", link, client, kHandOverLimit, error);
    if (SUCCEEDED(com)) CoUninitialize();
    if (!result) {
        writeDebugOutput("tovra_vpn_link: " + error);
        return 1;
    }
    return 0;
}
