// Watching one file of a directory for changes (inotify), on a thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "file_io/file_io.h"
#include "result/result.h"

namespace replication {

class FileWatch {
  public:
    // Calls `changed` on the watch's thread whenever the file `name` of `dir` was written,
    // replaced, made or removed, once the changes have paused for `settle` (an editor's save in
    // several steps is one change). Errors say why the directory cannot be watched.
    static welm::Expected<std::unique_ptr<FileWatch>, std::string> start(
        const std::filesystem::path& dir, std::string name, std::chrono::milliseconds settle,
        std::function<void()> changed);

    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    // Stops the thread; `changed` is not called after this returns.
    ~FileWatch();

  private:
    FileWatch(int inotify, int stop);  // owns both
    void run(std::string name, std::chrono::milliseconds settle, std::function<void()> changed);

    file_io::Fd inotify_;
    file_io::Fd stop_;
    std::thread thread_;
};

}  // namespace replication
