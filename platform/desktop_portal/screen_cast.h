// A client for the desktop portal's ScreenCast interface on the D-Bus session bus: asks the
// desktop to let the user pick a monitor or window and gives the PipeWire node of the stream.
//
// The whole exchange runs on the calling thread inside a private GLib main context (`Runtime`),
// so nothing else of the process is dispatched while the desktop's dialog is open. Every request
// is answered by the "Response" signal of a request object whose path the client predicts from
// its connection name and a fresh token, and subscribes to before making the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "result/result.h"

namespace desktop_portal {

inline constexpr std::string_view kPortalDestination = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kScreenCastInterface = "org.freedesktop.portal.ScreenCast";
inline constexpr std::string_view kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr std::string_view kSessionInterface = "org.freedesktop.portal.Session";

struct Error {
    enum class Kind {
        NoBus,      // no session bus could be reached
        Bus,        // a call failed on the bus (no portal, refused arguments, ...)
        Cancelled,  // the user dismissed the dialog (response code 1)
        Refused,    // any other response code other than success
        BadAnswer,  // an answer without the expected values
        NoStream,   // Start succeeded but named no stream
        TimedOut,   // the time limit passed first
    };
    Kind kind = Kind::Bus;
    std::string message;
};

template <class T>
using Result = welm::Expected<T, Error>;

// What the portal may offer: bits of the "types" option.
enum SourceType : std::uint32_t {
    kMonitor = 1,
    kWindow = 2,
};

// How the pointer appears in the stream ("cursor_mode").
enum class CursorMode : std::uint32_t {
    Hidden = 1,
    Embedded = 2,
    Metadata = 4,
};

// Whether the portal remembers the choice ("persist_mode"). No restore token is ever sent.
enum class PersistMode : std::uint32_t {
    DoNotPersist = 0,
    WhileRunning = 1,
    UntilRevoked = 2,
};

struct ScreenCastOptions {
    std::uint32_t source_types = kMonitor | kWindow;
    bool multiple = false;
    CursorMode cursor_mode = CursorMode::Embedded;
    PersistMode persist_mode = PersistMode::DoNotPersist;
};

// A private single-threaded event loop: a GLib main context of its own, iterated only by the
// exchange that runs on it, on the thread that runs it.
class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;

    friend Result<std::uint32_t> request_screen_cast(Runtime&, const ScreenCastOptions&,
                                                     std::chrono::milliseconds);
};

// Runs the exchange CreateSession, SelectSources (with `options`), Start (no parent window) on
// `runtime` and gives the PipeWire node id of the first stream that Start names. Returns early
// with the error of the first step that fails; after `time_limit` in all, gives TimedOut.
//
// A session the exchange created but could not complete is closed again, which also takes the
// dialog away. A completed session stays open: the client keeps its own session bus connection
// for the life of the process, and the stream lives with the session. Call from one thread only.
Result<std::uint32_t> request_screen_cast(Runtime& runtime, const ScreenCastOptions& options,
                                          std::chrono::milliseconds time_limit);

}  // namespace desktop_portal
