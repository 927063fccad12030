// The store of a long history, for runs of the real program on a large store
// (scripts/kill-during-compaction.sh):
//   chat_history_store write MESSAGES FILE   writes the history of doc/bench/history.h (messages
//                                            over ten channels, "c_0" to "c_9") as a store
//   chat_history_store ids FILE CHANNEL      prints the ids of the channel's messages in a store,
//                                            one a line, as the store loads it (a cut last append
//                                            left out); the file is only read
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "atomic_file/atomic_file.h"
#include "doc/bench/history.h"
#include "doc/readers.h"
#include "file_io/file_io.h"

namespace {

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s write MESSAGES FILE | %s ids FILE CHANNEL\n", self, self);
    return 2;
}

int write_history(const char* count, const char* path) {
    char* end = nullptr;
    const unsigned long long messages = std::strtoull(count, &end, 10);
    if (!end || *end != '\0' || messages == 0 || messages > 10'000'000) return -1;
    const auto bytes =
        chat::bench::build_history(static_cast<std::size_t>(messages), 10).doc.save();
    auto written = atomic_file::write_creating_parent(path, bytes);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return 1;
    }
    std::printf("%llu messages, %zu bytes\n", messages, bytes.size());
    return 0;
}

int print_ids(const char* path, std::string_view channel) {
    const auto contents = file_io::read_file(path);
    if (!contents) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    automerge_doc::LoadOptions options;
    options.drop_damaged_tail = true;
    const auto* data = reinterpret_cast<const std::uint8_t*>(contents->data());
    auto doc = automerge_doc::Document::load({data, contents->size()}, {}, std::move(options));
    if (!doc) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, doc.error().message.c_str());
        return 1;
    }
    for (const chat::Message& m : chat::read_messages(*doc, channel))
        std::printf("%s\n", m.id.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* self = argc > 0 ? argv[0] : "chat_history_store";
    if (argc != 4) return usage(self);
    const std::string_view command = argv[1];
    int status = -1;
    if (command == "write") status = write_history(argv[2], argv[3]);
    if (command == "ids") status = print_ids(argv[2], argv[3]);
    return status < 0 ? usage(self) : status;
}
