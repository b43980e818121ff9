#pragma once

// What the link program does with a link the system opened: the client asks
// for administrator rights, so a second start of it to hand a link over
// would raise the elevation prompt every time. The link program runs as the
// user, hands the link to the running client over its channel, and starts
// the client (with its one prompt) only when none runs. Qt-free; Windows only.

#include <chrono>
#include <optional>
#include <string>

namespace tovra::win32 {

enum class HandOver {
    // The running client took the link.
    delivered,
    // No client ran; it was started with the link.
    clientStarted,
};

// Hands `link` (UTF-8; empty: only bring the client forward) to the current
// user's running client on the channel `base` (instanceChannel): after
// checking that the channel's owner is this user, the link and a line break,
// written within what is left of `limit` (a second at least): a client that
// takes the connection but reads nothing is given up on.
// A client runs while its lock exists; one that has not begun to listen yet
// is waited for, up to `limit` in all. When none runs, `clientExe` is started
// through the shell (which asks for the rights its manifest names) with the
// link as its one argument. Nothing and why in `error` on failure.
std::optional<HandOver> handOverLink(const std::string& base, const std::string& link, const std::string& clientExe,
                                     std::chrono::milliseconds limit, std::string& error);

// `text` as one argument of a command line, as CommandLineToArgvW reads it back.
std::wstring quotedArgument(const std::wstring& text);

}  // namespace tovra::win32
