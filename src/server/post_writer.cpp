/*
 * Runs one writer thread that takes waiting posts in batches and hands each batch to the archive
 * as a single Store. It then answers every post's callback with its outcome, or with the batch's
 * error. Add only queues under the lock; the slow Store runs outside it.
 */
#include "server/post_writer.h"

#include <algorithm>

#include <exception>
#include <vector>

namespace velkar::server {

namespace {
constexpr std::size_t MostInOneCommit = 512;
}

PostWriter::PostWriter(std::unique_ptr<Archive> archive)
    : archive_(std::move(archive)), beacons_(archive_->BeaconCount()), thread_([this] { Run(); })
{
}

PostWriter::~PostWriter()
{
    Stop();
}

void PostWriter::Add(SidsPost post, Done done)
{
    {
        std::lock_guard lock(mutex_);
        waiting_.emplace_back(std::move(post), std::move(done));
    }
    wake_.notify_one();
}

void PostWriter::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PostWriter::Run()
{
    std::vector<SidsPost> posts;
    std::vector<Done> callers;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            // Only an empty queue ends the thread, so posts added before Stop are still stored.
            if (waiting_.empty()) {
                return;  // stopping, nothing left
            }
            posts.clear();
            callers.clear();
            // At most 512 posts go into one commit; the rest wait for the next pass.
            while (!waiting_.empty() && posts.size() < MostInOneCommit) {
                posts.push_back(std::move(waiting_.front().first));
                callers.push_back(std::move(waiting_.front().second));
                waiting_.pop_front();
            }
        }
        std::vector<Stored> stored;
        std::string error;
        try {
            stored = archive_->Store(posts);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // changed_ runs before any caller is answered, and not for a failed batch or one of
        // duplicates only.
        if (error.empty() && changed_ &&
            std::any_of(stored.begin(), stored.end(), [](Stored s) { return s != Stored::Duplicate; })) {
            changed_();
        }
        for (std::size_t i = 0; i < callers.size(); ++i) {
            if (error.empty()) {
                beacons_ += stored[i] == Stored::NewBeacon ? 1 : 0;
                callers[i](stored[i], {});
            } else {
                callers[i](std::nullopt, error);
            }
        }
    }
}

}  // namespace velkar::server
