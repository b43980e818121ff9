#pragma once

#include <string_view>

namespace tovra {

// Why an update failed.
enum class UpdaterError {
    downloadFailed,  // no source delivered the installer
    fileNotFound,    // the installer is missing when it should run
    runFailed,       // it failed to start, failed its check, or reported failure
};

constexpr std::string_view enumName(UpdaterError error) {
    switch (error) {
        case UpdaterError::downloadFailed: return "downloadFailed";
        case UpdaterError::fileNotFound: return "fileNotFound";
        case UpdaterError::runFailed: return "runFailed";
    }
    return "unknown";
}

}  // namespace tovra
