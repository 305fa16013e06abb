#include "core/threads/thread_pool.h"

namespace vorna::core {

ThreadPool::ThreadPool(unsigned threads) {
  workers_.Start(threads, [this] { Work(); }, [this] { SignalStop(); });
}

ThreadPool::~ThreadPool() {
  SignalStop();
  workers_.Join();
}

void ThreadPool::Enqueue(std::unique_ptr<Job> job) {
  if (workers_.size() == 0) {
    job->Run();  // never throws: the job's outcome goes to its future
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  job_queued_.notify_one();
}

void ThreadPool::Work() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      job_queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job->Run();  // never throws: the job's outcome goes to its future
  }
}

void ThreadPool::SignalStop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  job_queued_.notify_all();
}

}  // namespace vorna::core