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
    const MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  job_queued_.NotifyOne();
}

void ThreadPool::Work() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && jobs_.empty()) job_queued_.Wait(lock);
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job->Run();  // never throws: the job's outcome goes to its future
  }
}

void ThreadPool::SignalStop() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  job_queued_.NotifyAll();
}

}  // namespace vorna::core