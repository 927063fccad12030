// A tiny typed action for the framework's own tests: puts one text under a key of the root map,
// or refuses before writing.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "welm_actions/action.h"

namespace welm_actions::testing {

// apply checks the refusal first, then noop, and otherwise writes key_ = value_ into the
// document's root map, turning a failed put into an automerge ActionError.
class PutAction final : public TypedAction {
  public:
    PutAction(std::string key, std::string value)
        : key_(std::move(key)), value_(std::move(value)) {}

    // A non-empty reason makes apply fail before the document is touched.
    static PutAction refusing(std::string reason) {
        PutAction a("", "");
        a.refusal_ = std::move(reason);
        return a;
    }
    // Writes "x" under the key when applied and reports that it needs the network.
    static PutAction networked(std::string key) {
        PutAction a(std::move(key), "x");
        a.networked_ = true;
        return a;
    }
    // Leaves the document alone and succeeds.
    static PutAction noop() {
        PutAction a("", "");
        a.noop_ = true;
        return a;
    }

    std::string debug_text() const override {
        return "Put { key: " + key_ + ", value: " + value_ + " }";
    }

    Result<void> apply(automerge_doc::Document& doc) const override {
        if (!refusal_.empty()) return welm::unexpected(ActionError::refused(refusal_));
        if (noop_) return {};
        if (auto put = doc.put(automerge_doc::ObjId::root(), key_, value_); !put) {
            return welm::unexpected(ActionError::automerge(put.error()));
        }
        return {};
    }

    bool needs_network() const override { return networked_; }

    const std::string& key() const { return key_; }
    const std::string& value() const { return value_; }

  private:
    std::string key_;
    std::string value_;
    std::string refusal_;
    bool networked_ = false;
    bool noop_ = false;
};

// Copies each character as one byte, with no terminator added.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace welm_actions::testing
