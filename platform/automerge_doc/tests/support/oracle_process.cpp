/*
 * Keeps one Node oracle script running and exchanges JSON with it one line at a time. The
 * constructor spawns node with both its stdin and its stdout on pipes, and records any failure in
 * start_error_ instead of throwing. call writes one command line and reads back exactly one answer
 * line, so commands and answers pair up in order. The destructor closes the pipes and reaps the
 * child.
 */
#include "automerge_doc/tests/support/oracle_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "automerge_doc/tests/support/oracle.h"

extern char** environ;

namespace automerge_doc::testing {

OracleProcess::OracleProcess(const std::string& script, const std::vector<std::string>& args) {
    // A node that ended early makes writes fail instead of ending the test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (auto ok = check_oracle(); !ok) {
        start_error_ = ok.error().message;
        return;
    }
    int in[2], out[2];
    // Both pipes use O_CLOEXEC, so only the two ends that dup2 places on the child's stdin and
    // stdout reach the child.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        start_error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argv{"node", (oracle_dir() / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_args;
    for (auto& a : argv) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    // The program is named "node" without a slash, so posix_spawnp looks it up on PATH.
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, c_args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so that end of file on either pipe means the other side
    // has closed it.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // The descriptors are kept even when the spawn fails, and the destructor closes them; pid_ set
    // to -1 skips the wait.
    if (rc != 0) {
        pid_ = -1;
        start_error_ = std::string("cannot run node: ") + std::strerror(rc);
    }
}

OracleProcess::~OracleProcess() {
    // Closing the input first gives the script end of file on stdin, so it can exit before waitpid
    // waits on it.
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

Result<nlohmann::json> OracleProcess::call(const nlohmann::json& command) {
    if (!ok()) return welm::unexpected(Error{start_error_});
    const std::string line = command.dump() + "\n";
    // The loop is needed because write may accept only part of the line; EINTR retries without
    // losing what was already written.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = write(to_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return welm::unexpected(
                Error{std::string("writing to the oracle: ") + std::strerror(errno)});
        done += static_cast<std::size_t>(n);
    }
    std::size_t end;
    // Bytes past the first newline stay in buffered_ for the next call, so an answer split over
    // several reads, or two answers in one read, are both handled.
    while ((end = buffered_.find('\n')) == std::string::npos) {
        char buf[65536];
        const ssize_t n = read(from_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error before a full line means the script stopped.
        if (n <= 0) return welm::unexpected(Error{"the oracle ended without an answer"});
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
    const std::string answer = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    auto j = nlohmann::json::parse(answer, nullptr, false);
    if (j.is_discarded())
        return welm::unexpected(
            Error{"the oracle answered with a line that is not JSON: " + answer});
    // Any object with an "error" key is reported as that error, even when it has other keys.
    if (j.is_object() && j.contains("error"))
        return welm::unexpected(Error{j["error"].get<std::string>()});
    return j;
}

}  // namespace automerge_doc::testing
