// The payload of an action, the errors of encoding, decoding and running actions, and the
// interface through which the executor applies a decoded action to the document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "result/result.h"

namespace welm_actions {

// Document heads: the hashes of the changes no other change depends on.
using Heads = std::vector<automerge_doc::ChangeHash>;

// An action as it travels: a payload kind ("chat.action", "chat.operation", ...) and the
// payload bytes (compact JSON). Copies copy both.
struct EncodedAction {
    std::string kind;
    std::vector<std::uint8_t> payload;

    bool operator==(const EncodedAction&) const = default;
};

struct ActionError {
    enum class Case : std::uint8_t { Automerge, UnknownType, Decode, Encode, Refused };

    Case which = Case::Refused;
    std::string
        type_id;         // Decode: the kind the decoder was registered under; UnknownType: the kind
    std::string detail;  // Automerge / Encode: the library's error; Decode: the reader's error
                         // (its source); Refused: the reason

    static ActionError automerge(std::string error);
    static ActionError automerge(const automerge_doc::Error& error);
    static ActionError unknown_type(std::string kind);
    static ActionError decode(std::string type_id, std::string source);
    static ActionError encode(std::string error);
    static ActionError refused(std::string reason);

    // "document error: {e}", "unknown action type `{k}`",
    // "could not decode action of type `{type_id}`: {source}", "could not encode action: {e}",
    // "action refused: {t}".
    std::string display() const;
    // The case and its fields: Automerge("…"), UnknownType("…"),
    // Decode { type_id: "…", source: "…" }, Encode("…"), Refused("…").
    std::string debug() const;

    bool operator==(const ActionError&) const = default;
};

template <class T>
using Result = welm::Expected<T, ActionError>;

// A decoded action as the executor sees it.
class TypedAction {
  public:
    virtual ~TypedAction() = default;

    // The kind name, then the fields with their values.
    virtual std::string debug_text() const = 0;
    // Applies the action to the document. The executor commits what it wrote as one change when
    // it succeeds. An implementation that fails should do so before it writes anything: the
    // document keeps no undo, so ops written before a failure stay pending.
    virtual Result<void> apply(automerge_doc::Document& doc) const = 0;
    // Whether the action only makes sense with a transport that reaches other peers; the
    // executor refuses such an action on a local transport.
    virtual bool needs_network() const = 0;
};

}  // namespace welm_actions
