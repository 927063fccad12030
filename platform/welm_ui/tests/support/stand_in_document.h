// Test stand-ins for the document and its store: the layer only lends the document, so any
// object of that name serves. (The real document class is not linked into these tests.)
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "welm_ui/document_store.h"

namespace automerge_doc {
class Document {
public:
    int lent = 0;  // how often a widget touched it
};
}  // namespace automerge_doc

namespace welm_ui::testing {

class StandInStore : public DocumentStore {
public:
    explicit StandInStore(std::function<void(const std::string&)> note = {}) : note_(std::move(note)) {}
    automerge_doc::Document& document() override { return doc_; }
    void after_frame(std::chrono::steady_clock::time_point, const std::optional<widget::Heads>& reported) override {
        ++frames;
        if (reported) reports.push_back(*reported);
    }
    void close() override {
        ++closed;
        if (note_) note_("close");
    }

    automerge_doc::Document doc_;
    int frames = 0;
    int closed = 0;
    std::vector<widget::Heads> reports;

private:
    std::function<void(const std::string&)> note_;
};

}  // namespace welm_ui::testing
