#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/archive.h"

namespace velkar::server {

// Stores posts from one thread, as many in one transaction as are waiting,
// and tells each post's caller once its transaction is committed (or why
// it could not be).
class PostWriter {
public:
    using Done = std::function<void(std::optional<Stored> stored, const std::string& error)>;

    explicit PostWriter(std::unique_ptr<Archive> archive);
    ~PostWriter();

    void Add(SidsPost post, Done done);
    // Called on the writer's thread after a commit that added a beacon or
    // a station's hearing of one. Set before the first Add.
    void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }
    // Stores what is waiting, then ends the thread.
    void Stop();
    // Beacons in the archive at start, and those this writer added.
    std::uint64_t Beacons() const { return beacons_; }

private:
    void Run();

    std::unique_ptr<Archive> archive_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<SidsPost, Done>> waiting_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> beacons_;
    std::function<void()> changed_;
    std::thread thread_;
};

}  // namespace velkar::server
