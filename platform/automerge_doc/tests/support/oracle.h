// Test support: runs the reference library's oracle scripts (tools/automerge-oracle) under Node.
// A missing node or oracle install is an error, never a skip, so that a missing install step
// cannot pass unseen.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automerge_doc/types.h"

namespace automerge_doc::testing {

// A fresh directory under the system temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::filesystem::path oracle_dir();

// Checks that node runs and the pinned reference library is installed.
Result<void> check_oracle();

// Runs a program (found on PATH when `argv[0]` has no slash) and returns its standard output; a
// non-zero exit is an error carrying that output.
Result<std::string> run_program(const std::vector<std::string>& argv);

// Splits output into lines, dropping empty ones.
std::vector<std::string> lines_of(const std::string& out);

// Runs `node <oracle_dir>/<script> args…` and returns its standard output; a non-zero exit is an
// error carrying that output.
Result<std::string> run_oracle(const std::string& script, const std::vector<std::string>& args);

// The same, parsing one JSON value per output line.
Result<std::vector<nlohmann::json>> run_oracle_json(const std::string& script,
                                                    const std::vector<std::string>& args);

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

}  // namespace automerge_doc::testing
