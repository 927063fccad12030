// Test support: a long-running oracle script under Node, spoken to one JSON line at a time over
// its standard input and output (tools/automerge-oracle/am-sync.mjs). A missing node or oracle
// install is an error, never a skip.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automerge_doc/types.h"

namespace automerge_doc::testing {

class OracleProcess {
  public:
    // Starts `node <oracle_dir>/<script> args…`; check ok() before use.
    explicit OracleProcess(const std::string& script, const std::vector<std::string>& args = {});
    ~OracleProcess();  // closes its input and waits for it to end
    OracleProcess(const OracleProcess&) = delete;
    OracleProcess& operator=(const OracleProcess&) = delete;

    // Why it could not start, or empty.
    const std::string& start_error() const { return start_error_; }
    bool ok() const { return start_error_.empty(); }

    // Sends one command and reads the one-line answer. An answer {"error": …} is an error here.
    Result<nlohmann::json> call(const nlohmann::json& command);

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffered_;
    std::string start_error_;
};

}  // namespace automerge_doc::testing
