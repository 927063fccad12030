// The message reader's JSON parts and the agent work reader against any document content: no
// input crashes or hangs; a record read back is written and read again unchanged; applying the
// record just read writes nothing.
//
// The input describes one message map, one value per line: a dotted path under the message, a
// kind letter and the value, for example
//     work.trace.s1.present b 1
//     work.trace.s1.outcome s {"outcome":"asked"}
// Kinds: s string, i integer, u unsigned, f float, b boolean, n null, m map, l list, t text.
// Each path segment before the last names a map, created (or put in place) on the way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "doc/agent_work.h"
#include "doc/messages.h"
#include "doc/readers.h"

namespace {

using automerge_doc::ObjType;
using automerge_doc::Scalar;

constexpr std::size_t kMaxLines = 256;
constexpr std::size_t kMaxDepth = 8;

chat::Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0x01};
    options.clock_seconds = [] { return std::int64_t{0}; };
    return chat::Document::create(std::move(options));
}

std::int64_t parse_i64(std::string_view text) { return std::strtoll(std::string(text).c_str(), nullptr, 10); }

void put_line(chat::Document& doc, const chat::ObjId& msg, std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space + 1 >= line.size()) return;
    std::string_view path = line.substr(0, space);
    const char kind = line[space + 1];
    std::string_view value = space + 3 <= line.size() ? line.substr(space + 3) : std::string_view();

    chat::ObjId obj = msg;
    for (std::size_t depth = 0;; ++depth) {
        const auto dot = path.find('.');
        if (dot == std::string_view::npos) break;
        if (depth == kMaxDepth) return;
        auto child = chat::ensure_map(doc, obj, path.substr(0, dot));
        if (!child) return;
        obj = std::move(*child);
        path.remove_prefix(dot + 1);
    }
    switch (kind) {
        case 's': (void)doc.put(obj, path, std::string(value)); break;
        case 'i': (void)doc.put(obj, path, parse_i64(value)); break;
        case 'u': (void)doc.put(obj, path, automerge_doc::Uint{static_cast<std::uint64_t>(parse_i64(value))}); break;
        case 'f': (void)doc.put(obj, path, std::strtod(std::string(value).c_str(), nullptr)); break;
        case 'b': (void)doc.put(obj, path, value == "1"); break;
        case 'n': (void)doc.put(obj, path, automerge_doc::Null{}); break;
        case 'm': (void)doc.put_object(obj, path, ObjType::Map); break;
        case 'l': (void)doc.put_object(obj, path, ObjType::List); break;
        case 't':
            if (auto text = doc.put_object(obj, path, ObjType::Text)) (void)doc.splice_text(*text, 0, 0, value);
            break;
        default: break;
    }
}

// Whether writing `work` to a fresh message must read back the same record: steps in trace order
// with distinct ids that are stored and read under themselves.
bool round_trips(const chat::AgentWork& work) {
    std::vector<chat::AgentStep> sorted = work.trace;
    chat::sort_agent_steps(sorted);
    if (sorted != work.trace) return false;
    std::unordered_set<std::string_view> ids;
    for (const chat::AgentStep& step : work.trace) {
        if (step.id.empty() || chat::is_eight_digit_key(step.id) || !ids.insert(step.id).second) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    chat::Document doc = make_doc();
    auto messages = chat::ensure_map(doc, chat::ObjId::root(), "messages");
    if (!messages) std::abort();
    auto list = chat::ensure_list(doc, *messages, "c");
    if (!list) std::abort();
    auto made = doc.insert_object(*list, 0, ObjType::Map);
    if (!made) std::abort();
    const chat::ObjId msg = *made;
    (void)doc.put(msg, "id", std::string("m"));

    std::size_t start = 0;
    for (std::size_t lines = 0; start < input.size() && lines < kMaxLines; ++lines) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        put_line(doc, msg, input.substr(start, end - start));
        start = end + 1;
    }

    const auto read = chat::read_messages(doc, "c");
    if (read.size() != 1) std::abort();
    const std::optional<chat::AgentWork> work = chat::read_agent_work(doc, msg);
    if (work != read[0].work) std::abort();
    if (!work) return 0;

    // The record just read equals the stored one: nothing to write.
    const auto heads = doc.heads();
    auto changed = chat::set_agent_work(doc, "c", "m", *work, std::nullopt);
    if (!changed || *changed || doc.heads() != heads) std::abort();

    if (round_trips(*work)) {
        chat::Document fresh = make_doc();
        chat::Message m;
        m.work = work;
        if (!chat::insert_message(fresh, "c", "m", m)) std::abort();
        const auto again = chat::read_messages(fresh, "c");
        if (again.size() != 1 || again[0].work != work) std::abort();
    }
    return 0;
}
