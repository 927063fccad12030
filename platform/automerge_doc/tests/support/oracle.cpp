/*
 * Runs external programs, chiefly the oracle scripts under Node, and collects their standard
 * output. run_command spawns a child whose stdout goes into a pipe, reads that pipe to end of file
 * and then reaps the child. run_program turns a non-zero exit into an error, and run_oracle first
 * checks that node and the reference library are installed. TempDir owns a scratch directory for
 * the life of a test, and the file helpers move bytes between tests and scripts.
 */
#include "automerge_doc/tests/support/oracle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace automerge_doc::testing {

namespace {

// status holds the raw wait status from waitpid, to be read with WIFEXITED and WEXITSTATUS; it is
// -1 until the child is reaped.
struct CommandResult {
    int status = -1;
    std::string out;
};

Result<CommandResult> run_command(const std::vector<std::string>& argv) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except the one dup2 makes its stdout, since
    // a descriptor made by dup2 does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return welm::unexpected(Error{std::string("pipe: ") + std::strerror(errno)});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is redirected, so the child's standard error stays the test program's own.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    // posix_spawnp takes non-const char pointers, which point into argv and must outlive the call;
    // the array must end with nullptr.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed before reading, or read would never see
    // end of file after the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return welm::unexpected(Error{"cannot run " + argv[0] + ": " + std::strerror(rc)});
    }
    CommandResult result;
    char buf[65536];
    while (true) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            result.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // waitpid is retried on EINTR so that the child is still reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = status;
    return result;
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "automerge-doc-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; if it fails, path_ stays empty and the destructor
    // removes nothing.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::filesystem::path oracle_dir() { return AUTOMERGE_ORACLE_DIR; }

Result<void> check_oracle() {
    auto version = run_command({"node", "--version"});
    // A failure to spawn and a non-zero exit are both reported as node being unavailable.
    if (!version || version->status != 0)
        return welm::unexpected(Error{"node is not available: install it with scripts/install-deps.sh"});
    const auto package = oracle_dir() / "node_modules" / "@automerge" / "automerge" / "package.json";
    std::error_code ec;
    // Only this package.json is checked, as the sign that the install step ran.
    if (!std::filesystem::exists(package, ec))
        return welm::unexpected(Error{"the oracle is not installed (" + package.string() +
                                      " is missing): run scripts/install-deps.sh"});
    return {};
}

Result<std::string> run_program(const std::vector<std::string>& argv) {
    auto r = run_command(argv);
    if (!r) return welm::unexpected(r.error());
    // A child killed by a signal fails WIFEXITED and also counts as failed; the message carries
    // the raw status and all of the output.
    if (!WIFEXITED(r->status) || WEXITSTATUS(r->status) != 0)
        return welm::unexpected(Error{argv[0] + " failed (status " + std::to_string(r->status) + "): " + r->out});
    return r->out;
}

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

Result<std::string> run_oracle(const std::string& script, const std::vector<std::string>& args) {
    if (auto ok = check_oracle(); !ok) return welm::unexpected(ok.error());
    // node runs the script by its full path under the oracle directory, and the args follow it
    // unchanged.
    std::vector<std::string> argv{"node", (oracle_dir() / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

Result<std::vector<nlohmann::json>> run_oracle_json(const std::string& script,
                                                    const std::vector<std::string>& args) {
    auto out = run_oracle(script, args);
    if (!out) return welm::unexpected(out.error());
    std::vector<nlohmann::json> lines;
    std::istringstream in(*out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // With exceptions off, a bad line parses to a discarded value instead of throwing, and the
        // first such line fails the whole call.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) return welm::unexpected(Error{script + " printed a line that is not JSON: " + line});
        lines.push_back(std::move(j));
    }
    return lines;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // Neither file helper reports failure: an unopenable path makes write_file write nothing and
    // read_file return empty bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace automerge_doc::testing
