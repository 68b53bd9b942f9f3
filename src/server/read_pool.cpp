#include "server/read_pool.h"

#include <iostream>

#include "platform/platform.h"

namespace velkar::server {

Archive& ReadPool::Thread::Get()
{
    if (!archive_) {
        archive_ = OpenArchive(database_);
    }
    return *archive_;
}

ReadPool::ReadPool(std::string database, std::size_t threads, std::size_t mostWaiting)
    : database_(std::move(database)), mostWaiting_(mostWaiting)
{
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Run(); });
    }
}

ReadPool::~ReadPool()
{
    Stop();
}

bool ReadPool::Submit(Task task)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || waiting_.size() >= mostWaiting_) {
            return false;
        }
        waiting_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void ReadPool::Stop()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(waiting_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void ReadPool::Run()
{
    // Bulk reads take the processor only when posts leave it free: with
    // the readers and the writer at one weight, 16 long reads cut posts to
    // a quarter on two cores.
    platform::RunThisThreadInBackground();
    Thread thread(database_);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) {
                return;
            }
            task = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            task(thread);
        } catch (const std::exception& e) {
            // Tasks catch their own failures; this one is a fault of ours.
            std::cerr << "velkar-server: a read task failed: " << e.what() << "\n";
            thread.Forget();
        }
    }
}

}  // namespace velkar::server
