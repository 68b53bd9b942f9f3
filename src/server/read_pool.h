#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/archive.h"

namespace velkar::server {

// A fixed set of threads that run reads, each with its own connection to
// the archive, opened when first needed (Get throws when it cannot be).
// Tasks run in the order given; each should be short (one page of a read),
// so that no answer holds a thread while its client is slow.
class ReadPool {
public:
    class Thread {
    public:
        explicit Thread(const std::string& database) : database_(database) {}
        Archive& Get();
        void Forget() { archive_.reset(); }

    private:
        const std::string& database_;
        std::unique_ptr<Archive> archive_;
    };
    using Task = std::function<void(Thread& thread)>;

    ReadPool(std::string database, std::size_t threads, std::size_t mostWaiting);
    ~ReadPool();

    // False when too many tasks wait already, or the pool has stopped.
    bool Submit(Task task);
    // Runs no more tasks; those waiting are dropped; waits for those running.
    void Stop();

private:
    void Run();

    std::string database_;
    std::size_t mostWaiting_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velkar::server
