#pragma once

// The channel by which a later start of the client hands its link to the
// running one, in a place only the current user can create, and the lock
// that lets one process of that user run. Qt-free. On Windows a named pipe
// and a mutex that carry the user's SID; elsewhere a socket and a lock file
// in an owner-only folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovra::win32 {

struct InstanceChannel {
    // For the local server and socket: "\\.\pipe\<base>-<SID>" on Windows,
    // "<folder>/<base>.socket" elsewhere.
    std::string name;
    // For lockInstance: "Local\<base>-<SID>" on Windows (the user's session),
    // "<folder>/<base>.lock" elsewhere.
    std::string lockName;
    // Why the usual per-user place was not taken (the caller logs it);
    // empty when it was.
    std::string fallbackReason;
};

// The current user's channel for `base`; nothing (and why in `error`) when
// no place exists that only this user can create. Elsewhere the folder is
// $XDG_RUNTIME_DIR when it is a directory of this user with mode 0700, else
// "<appFolder>/instance" in the client's own application folder, made
// owner-only here and refused when another user owns it or it is a link.
// (A folder of the shared temporary folder would be taken by whoever makes
// it first.) Windows does not use `appFolder`.
std::optional<InstanceChannel> instanceChannel(const std::string& base, std::string& error,
                                               const std::string& appFolder = {});

// Held while this process is the one that runs; released when the result
// goes (or the process ends in any way). Null (and why in `error`) when
// another process holds it or it cannot be made.
std::shared_ptr<void> lockInstance(const std::string& lockName, std::string& error);

// Which end of a connected channel `descriptor` is (a socket descriptor, or
// the pipe's handle on Windows).
enum class ChannelEnd {
    // A client's end: the peer is the server.
    client,
    // A server's end: the peer is the client.
    server,
};

// Whether the process at the other end runs as the current user: the
// peer's uid (SO_PEERCRED); on Windows the pipe's owner for a client's end,
// the client process's user for a server's end. False when it cannot be
// told.
bool peerIsCurrentUser(std::intptr_t descriptor, ChannelEnd end);

// Makes the channel's pipe with a security descriptor of its own before the
// local server adds its instances to it (they take the pipe's): owned by the
// user, who alone besides Administrators and SYSTEM may use it, with an
// explicit medium no-write-up integrity label, so that the user's unelevated
// hand-over program may write to an elevated client whatever level Windows
// would give an unlabelled object. The first instance is connected to at
// once by this process, so that no link lands on an instance nobody reads;
// the holder is released once the server listens. Null and why in `error`
// when the pipe cannot be made (another process made it first). Elsewhere
// a holder that does nothing: the socket's folder is the user's alone.
std::shared_ptr<void> primeChannel(const std::string& name, std::string& error);

// Why the listening channel `descriptor` (the server's pipe handle on
// Windows) would keep the current user's unelevated programs out, or let
// others write to it; nothing when it is right. On Windows its access list
// must let the current user read and write and nobody but that user,
// Administrators and SYSTEM write, and its integrity label must be medium or
// lower (an unlabelled object counts as medium), so that the hand-over
// program, which runs at medium integrity as the user, can connect to an
// elevated client. Elsewhere nothing to check.
std::optional<std::string> channelAccessRefusal(std::intptr_t descriptor);

}  // namespace tovra::win32
