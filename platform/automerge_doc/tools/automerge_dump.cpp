// automerge-dump [--conflicts] FILE…
// Loads each file with the document library and prints one line per file, in argument order:
// its typed JSON view with heads, or {"error":"..."}. Arguments that start with "--" are
// options wherever they stand.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "automerge_doc/tools/typed_view.h"

int main(int argc, char** argv) {
    bool conflicts = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--conflicts") {
            conflicts = true;
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "automerge-dump: unknown option %s\nusage: automerge-dump [--conflicts] FILE...\n",
                         arg.c_str());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        if (!in) {
            line = automerge_doc::tools::error_line("cannot read " + file);
        } else {
            const automerge_doc::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto doc = automerge_doc::Document::load(bytes);
            line = doc ? automerge_doc::tools::typed_view(*doc, conflicts)
                       : automerge_doc::tools::error_line(doc.error().message);
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
