#pragma once

#include <functional>
#include <memory>

namespace vorna::core {

// Holds functions to be run later, in order.
class Runable {
 public:
  virtual ~Runable() = default;

  // Adds `fn` at the end.
  virtual void Append(std::function<void()> fn) = 0;

  // Adds `fn` at the front.
  virtual void Prepend(std::function<void()> fn) = 0;

  // Calls every function from the front to the end. A fault raised by one
  // of them ends the run and reaches the caller.
  virtual void Run() = 0;
};

// One link of a run list.
struct runable_item {
  std::function<void()> fn;
  std::unique_ptr<runable_item> next;
};

// A singly linked run list. `head` owns the chain; `tail` points at its last
// item so that appending takes constant time. Both are empty for an empty
// list.
struct runable_list final : Runable {
  runable_list() = default;
  ~runable_list() override;
  runable_list(const runable_list&) = delete;
  runable_list& operator=(const runable_list&) = delete;

  void Append(std::function<void()> fn) override;
  void Prepend(std::function<void()> fn) override;
  void Run() override;

  std::unique_ptr<runable_item> head;
  runable_item* tail = nullptr;
};

}  // namespace vorna::core