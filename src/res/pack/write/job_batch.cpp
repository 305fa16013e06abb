#include "res/pack/write/job_batch.h"

namespace vorna::res::pack {

void JobBatch::HandTo(core::ThreadPool& pool) {
  if (jobs_.empty()) return;
  std::vector<std::unique_ptr<core::Job>> jobs = std::exchange(jobs_, {});
  pool.Submit([jobs = std::move(jobs), finished = std::move(finished_)]() mutable {
    for (std::unique_ptr<core::Job>& job : jobs) {
      job->Run();
      job.reset();
    }
    finished.set_value();
  });
}

}  // namespace vorna::res::pack
