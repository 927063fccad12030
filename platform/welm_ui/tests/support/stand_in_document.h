// A test stand-in for the document store: an empty document in memory, never saved, that notes
// what the layer does with it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_ui/document_store.h"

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

    automerge_doc::Document doc_ = automerge_doc::Document::create();
    int frames = 0;
    int closed = 0;
    std::vector<widget::Heads> reports;

private:
    std::function<void(const std::string&)> note_;
};

}  // namespace welm_ui::testing
