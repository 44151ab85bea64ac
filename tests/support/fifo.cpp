#include "support/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace tesvane::testing {

bool make_fifo(std::filesystem::path const& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return ::mkfifo(path.c_str(), 0600) == 0;
}

bool returns_despite_fifos(std::vector<std::filesystem::path> const& fifos, std::function<void()> const& work,
                           std::chrono::milliseconds bound) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(bound) == std::future_status::ready) return true;
    // A reader waits for a writer and a writer for a reader: open both ends until it is free.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (auto const& fifo : fifos) {
            for (int flags : {O_WRONLY, O_RDONLY}) {
                int fd = ::open(fifo.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
        }
    }
    return false;
}

}  // namespace tesvane::testing
