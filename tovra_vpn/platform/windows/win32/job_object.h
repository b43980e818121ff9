#pragma once

#include <cstdint>
#include <string>

namespace tovra::native {

// The client's job object: every process put into it is killed when the job's
// last handle closes, which is when the client ends (or the library unloads).
class JobObject {
public:
    // "OK", or "Error: ..." when the process cannot be put into the job.
    static std::string assign(std::int32_t pid);
    // Ends the processes of the job whose image file is named `imageName`.
    static void terminateImage(const wchar_t* imageName);
    static void close();
};

}  // namespace tovra::native
