#pragma once

// The utility library's process-wide values and its shutdown routine. The
// values are shared equipment for programs built on the library; the
// command-line tool creates them at start-up and uses none of them.

#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "core/process/runable.h"
#include "core/process/shared_random.h"
#include "core/text/char_replacer.h"
#include "core/threads/stop_signal.h"
#include "core/threads/task_group.h"

namespace vorna::core {

// Creates the process-wide values once, in this order: integer_pattern,
// app_name (from `argv0`, the program path as started), random, stop_signal,
// exit_hooks, html_escaper, quote_escaper, then task_group. Runs before the
// start-up step and the entry point; later calls change nothing.
void InitGlobals(std::string_view argv0);

// The program's name within `argv0`: what follows its last "\", or all of
// it when it holds none.
std::string AppName(std::string_view argv0);

// The accessors raise a Fault when InitGlobals has not run.

// Optionally signed integers without leading zeros: "[+-]?[1-9][0-9]*".
const std::regex& integer_pattern();

const std::string& app_name();

// Seeded with the Unix time in whole seconds at InitGlobals.
SharedRandom& random();

// The stop signal that background tasks wait on, or null once shutdown has
// removed it. A task keeps the returned pointer while it waits, so removal
// never pulls the signal from under it.
std::shared_ptr<StopSignal> stop_signal();

// Holds one hook, shutdown, for a program to run on its way out. Not meant
// to be changed while tasks run.
runable_list& exit_hooks();

// Rewrites " ' < > as &quot; &#39; &lt; &gt; (the ampersand stays as it is).
const CharReplacer& html_escaper();

// Rewrites \ as \\ and " as \".
const CharReplacer& quote_escaper();

// The background tasks that shutdown waits for.
TaskGroup& task_group();

// Closes and removes the stop signal, ignoring any fault that raises (one
// closed elsewhere stays in place), then waits until task_group's count is
// zero. Calling it again only waits.
void shutdown();

}  // namespace vorna::core