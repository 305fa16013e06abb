#include "res/pack/extract/call_log.h"

#include <mutex>
#include <set>

namespace vorna::test {
namespace {

struct Log {
  std::mutex mutex;
  bool on = false;
  std::set<std::intptr_t> dirty;  // written since their last flush
  CallCounts counts;
};

Log& Calls() {
  static Log log;
  return log;
}

}  // namespace

void StartCallLog() {
  Log& log = Calls();
  const std::lock_guard lock(log.mutex);
  log.on = true;
  log.counts = {};
}

CallCounts StopCallLog() {
  Log& log = Calls();
  const std::lock_guard lock(log.mutex);
  log.on = false;
  return log.counts;
}

namespace logged {

void Written(std::intptr_t file) {
  const std::lock_guard lock(Calls().mutex);
  Calls().dirty.insert(file);
}

void Flushed(std::intptr_t file) {
  const std::lock_guard lock(Calls().mutex);
  Calls().dirty.erase(file);
  if (Calls().on) ++Calls().counts.file_flushes;
}

void FlushedAll() {
  const std::lock_guard lock(Calls().mutex);
  Calls().dirty.clear();
  if (Calls().on) ++Calls().counts.file_system_flushes;
}

void NamesFlushed() {
  const std::lock_guard lock(Calls().mutex);
  Calls().counts.names_flushed_after = true;
}

void Named(std::intptr_t file) {
  const std::lock_guard lock(Calls().mutex);
  if (!Calls().on) return;
  ++Calls().counts.named;
  if (Calls().dirty.contains(file)) ++Calls().counts.named_unflushed;
  Calls().counts.names_flushed_after = false;
}

void Closed(std::intptr_t file) {
  const std::lock_guard lock(Calls().mutex);
  Calls().dirty.erase(file);
}

}  // namespace logged
}  // namespace vorna::test
