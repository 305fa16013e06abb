#include "core/process/globals.h"

#include <cstdint>
#include <exception>
#include <mutex>  // std::call_once

#include "core/error.h"
#include "core/platform/os.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core {
namespace {

// Members are created in declaration order, which is the library's order;
// shutdown joins exit_hooks once every value exists.
struct Globals {
  explicit Globals(std::string_view argv0)
      : app_name(AppName(argv0)), random(static_cast<std::uint64_t>(os::Now().seconds)) {
    exit_hooks.Append(shutdown);
  }

  const std::regex integer_pattern{"[+-]?[1-9][0-9]*"};
  const std::string app_name;
  SharedRandom random;
  Mutex stop_signal_mutex;  // guards the pointer, not the signal
  std::shared_ptr<StopSignal> stop_signal GUARDED_BY(stop_signal_mutex) =
      std::make_shared<StopSignal>();
  runable_list exit_hooks;
  const CharReplacer html_escaper{{'"', "&quot;"}, {'\'', "&#39;"}, {'<', "&lt;"}, {'>', "&gt;"}};
  const CharReplacer quote_escaper{{'\\', "\\\\"}, {'"', "\\\""}};
  TaskGroup task_group;
};

std::unique_ptr<Globals>& Instance() {
  static std::unique_ptr<Globals> instance;
  return instance;
}

Globals& Get() {
  const std::unique_ptr<Globals>& instance = Instance();
  if (!instance) throw Fault("library globals used before InitGlobals");
  return *instance;
}

}  // namespace

void InitGlobals(std::string_view argv0) {
  static std::once_flag once;
  std::call_once(once, [argv0] { Instance() = std::make_unique<Globals>(argv0); });
}

std::string AppName(std::string_view argv0) {
  // With no "\" the position after it is 0: the whole argument.
  return std::string(argv0.substr(argv0.rfind('\\') + 1));
}

const std::regex& integer_pattern() { return Get().integer_pattern; }
const std::string& app_name() { return Get().app_name; }
SharedRandom& random() { return Get().random; }
runable_list& exit_hooks() { return Get().exit_hooks; }
const CharReplacer& html_escaper() { return Get().html_escaper; }
const CharReplacer& quote_escaper() { return Get().quote_escaper; }
TaskGroup& task_group() { return Get().task_group; }

std::shared_ptr<StopSignal> stop_signal() {
  Globals& globals = Get();
  const MutexLock lock(globals.stop_signal_mutex);
  return globals.stop_signal;
}

void shutdown() {
  Globals& globals = Get();
  try {
    const MutexLock lock(globals.stop_signal_mutex);
    if (globals.stop_signal) {
      globals.stop_signal->Close();
      globals.stop_signal.reset();
    }
  } catch (const std::exception&) {
    // A signal that cannot be closed is no reason to stop shutting down.
  }
  globals.task_group.Wait();
}

}  // namespace vorna::core