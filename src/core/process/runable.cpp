#include "core/process/runable.h"

#include <utility>

namespace vorna::core {

runable_list::~runable_list() {
  // Unlink one item at a time: letting each item destroy its successor
  // would recurse as deep as the list is long.
  while (head) head = std::move(head->next);
}

void runable_list::Append(std::function<void()> fn) {
  auto item = std::make_unique<runable_item>(runable_item{std::move(fn), nullptr});
  runable_item* added = item.get();
  if (tail != nullptr) {
    tail->next = std::move(item);
  } else {
    head = std::move(item);
  }
  tail = added;
}

void runable_list::Prepend(std::function<void()> fn) {
  head = std::make_unique<runable_item>(runable_item{std::move(fn), std::move(head)});
  if (tail == nullptr) tail = head.get();
}

void runable_list::Run() {
  // Functions that append while the list runs are reached too.
  for (runable_item* item = head.get(); item != nullptr; item = item->next.get()) item->fn();
}

}  // namespace vorna::core