// The automation interface as callers see it on the session bus: the application id is the bus
// name, its object path is the id with its dots turned into slashes ("so.welm.chat" is served
// at /so/welm/chat), and the methods below take and give JSON texts.
//
//   RootResources() -> s                         the root resources, a JSON array
//   ResourceAt(s address) -> s                   the resource at an address, a JSON object
//   OperationKinds() -> as                       the payload kinds PerformOperation takes
//   DispatchAction(s kind, s payload) -> s       runs an action payload; the dispatch report. An
//                                                action the application marks destructive is
//                                                refused ("... is destructive: confirm it")
//   DispatchConfirmedAction(s kind, s payload) -> s   the same, destructive actions included
//   RunAction(s resource, s action, s parameters) -> s   runs an action a resource lists, with
//                                                its parameters as a JSON object of texts
//                                                ({"text":"hello"}); a destructive one only
//                                                with "confirm":true in it. The dispatch report,
//                                                or the outcome of an action that is an operation
//   PerformOperation(s kind, s payload, y type) -> s   the operation's outcome
//   Search(s query, u limit) -> s                the hits of every search provider (limit 0:
//                                                each provider's own)
//   SearchPage(s query, s cursor, u limit) -> s   one page of hits, {"hits":[...],"next":cursor|
//                                                null}: cursor "" for the first page, then the
//                                                "next" of the page before; limit 0: 100, at most
//                                                1000. A cursor from before the chat changed is
//                                                refused (NotFound): search again
//
// Signal:
//   Changed(s change)   {"heads":[hex],"channels":[ids],"messages":[{"id","channel","added"}]}:
//                       what the document's changes touched (the application's own fields after
//                       the heads), at most a few times a second; changes in between come together
//
// The same object offers the desktop's interface for single-instance applications,
// org.freedesktop.Application, with its method Activate(a{sv} platform_data): the window is
// shown and raised (platform_data is not read).
//
// Failures are D-Bus errors named below, with the system's own texts as messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace welm_ui::automation {

inline constexpr std::string_view kInterface = "so.welm.Automation";

// Any text argument longer than this is refused before anything reads it.
inline constexpr std::size_t kMaxArgumentBytes = std::size_t{1} << 20;

namespace error {
inline constexpr const char* access_denied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr const char* too_large = "so.welm.Error.TooLarge";
inline constexpr const char* not_found = "so.welm.Error.NotFound";
inline constexpr const char* unavailable = "so.welm.Error.Unavailable";
inline constexpr const char* operation_failed = "so.welm.Error.OperationFailed";
inline constexpr const char* invalid_parameters = "so.welm.Error.InvalidParameters";
// Dispatch failures, one per case of the action framework's error.
inline constexpr const char* document = "so.welm.Error.Document";
inline constexpr const char* unknown_type = "so.welm.Error.UnknownType";
inline constexpr const char* decode = "so.welm.Error.Decode";
inline constexpr const char* encode = "so.welm.Error.Encode";
inline constexpr const char* refused = "so.welm.Error.Refused";
}  // namespace error

// "/" and the id with "." as "/"; characters a path cannot hold become "_".
inline std::string object_path_for(std::string_view application_id) {
    std::string path = "/";
    for (const char c : application_id) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        path += c == '.' ? '/' : (plain ? c : '_');
    }
    return path;
}

}  // namespace welm_ui::automation
