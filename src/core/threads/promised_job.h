#pragma once

// A job whose result, or the exception it throws, goes to a future: the one
// form in which work is handed to other threads.

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace vorna::core {

// A job of any kind, run once.
class Job {
 public:
  virtual ~Job() = default;
  virtual void Run() = 0;
};

// Wraps `fn` (called with no arguments; it may be move-only) as a Job whose
// result, or the exception it throws, reaches the future returned beside it.
// The function is held apart from the future's state, so that what it
// captured goes with the job, once it has run and is destroyed, rather than
// with the result. A job destroyed unrun leaves its future reporting
// std::future_errc::broken_promise.
template <typename Fn>
std::pair<std::unique_ptr<Job>, std::future<std::invoke_result_t<Fn&>>> PromisedJob(Fn fn) {
  using Value = std::invoke_result_t<Fn&>;
  class Promised final : public Job {
   public:
    explicit Promised(Fn f) : fn_(std::move(f)) {}
    std::future<Value> Result() { return promise_.get_future(); }
    void Run() override {
      try {
        if constexpr (std::is_void_v<Value>) {
          fn_();
          promise_.set_value();
        } else {
          promise_.set_value(fn_());
        }
      } catch (...) {
        promise_.set_exception(std::current_exception());
      }
    }

   private:
    Fn fn_;
    std::promise<Value> promise_;
  };
  auto job = std::make_unique<Promised>(std::move(fn));
  auto result = job->Result();
  return {std::move(job), std::move(result)};
}

}  // namespace vorna::core
