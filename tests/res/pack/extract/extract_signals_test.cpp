// An extraction in a host program leaves every signal's disposition as it
// found it: the handlers that remove its temporary names live only while a
// call runs, and only on signals that had their default action.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vorna-pack/extract.h"
#include "res/pack/pack_test_util.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using test::ScratchDir;

// What a signal does: its handler, its flags and the signals it blocks.
struct Disposition {
  void (*handler)(int) = nullptr;
  int flags = 0;
  std::vector<bool> mask;
  friend bool operator==(const Disposition&, const Disposition&) = default;
};

// Linux's SA_RESTORER, which the C library adds to every disposition it
// sets: how a handler returns, not what the program asked for.
constexpr int kLibraryRestorerFlag = 0x04000000;

std::map<int, Disposition> Dispositions() {
  std::map<int, Disposition> all;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0) continue;
    Disposition& disposition = all[signal];
    disposition.handler = action.sa_handler;
    disposition.flags = action.sa_flags & ~kLibraryRestorerFlag;
    for (int blocked = 1; blocked < NSIG; ++blocked) {
      disposition.mask.push_back(sigismember(&action.sa_mask, blocked) == 1);
    }
  }
  return all;
}

void HostHandler(int) {}

// A host that ignores one signal, handles two itself and leaves the rest
// as they came; each test gets the process's own dispositions back.
class HostSignals : public testing::Test {
 protected:
  void SetUp() override {
    original_ = Dispositions();
    if (original_[SIGHUP].handler != SIG_DFL) {
      GTEST_SKIP() << "SIGHUP is not at its default action in this process";
    }
    Set(SIGUSR1, HostHandler, SA_RESTART);
    Set(SIGUSR2, SIG_IGN, 0);
    Set(SIGRTMIN + 1, HostHandler, 0);
  }

  void TearDown() override {
    for (const int signal : {SIGHUP, SIGUSR1, SIGUSR2, SIGRTMIN + 1}) {
      Set(signal, original_[signal].handler, original_[signal].flags);
    }
  }

  static void Set(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }

 private:
  std::map<int, Disposition> original_;
};

// Extracts a pack over files that are there already, so that each new
// file takes a temporary name before its own; `while_running` is called
// once, when the first file has been written.
void ExtractOverExistingFiles(const std::function<void()>& while_running = [] {}) {
  ScratchDir dir;
  dir.WriteFile("out/a.txt", "old a");
  dir.WriteFile("out/b/c.txt", "old c");
  test::MemorySource source(pack_test::Frame(
      pack_test::kVersion, pack_test::WriterBody({{"\\a.txt", "a"}, {"\\b\\c.txt", "c"}})));
  bool called = false;
  ExtractOptions options;
  options.on_written = [&](std::string_view) {
    if (!std::exchange(called, true)) while_running();
  };
  const core::Error error = Extract(source, source.size(), dir.path("out"), options).error;
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(dir.ReadFile("out/b/c.txt"), "c");
}

TEST_F(HostSignals, AnExtractionLeavesEveryDispositionAsItFoundIt) {
  const std::map<int, Disposition> before = Dispositions();
  std::map<int, Disposition> during;
  ExtractOverExistingFiles([&] { during = Dispositions(); });
  EXPECT_NE(during[SIGHUP].handler, SIG_DFL) << "a temporary name was made, so it was caught";
  EXPECT_NE(during[SIGTERM].handler, SIG_DFL);
  for (const int signal : {SIGUSR1, SIGUSR2, SIGRTMIN + 1, SIGSEGV}) {
    EXPECT_EQ(during[signal], before.at(signal)) << "the host's own, untouched: " << signal;
  }
  EXPECT_EQ(Dispositions(), before);
}

// The handlers stay while any call runs, and go when the last returns.
TEST_F(HostSignals, NestedCallsRestoreTheDispositionsOnceTheOuterReturns) {
  const std::map<int, Disposition> before = Dispositions();
  bool caught_after_inner = false;
  ExtractOverExistingFiles([&] {
    ExtractOverExistingFiles();
    caught_after_inner = Dispositions()[SIGHUP].handler != SIG_DFL;
  });
  EXPECT_TRUE(caught_after_inner) << "the outer call may still hold temporary names";
  EXPECT_EQ(Dispositions(), before);
}

TEST_F(HostSignals, CallsOnSeveralThreadsRestoreTheDispositionsOnceTheLastReturns) {
  const std::map<int, Disposition> before = Dispositions();
  std::vector<std::thread> hosts;
  for (int i = 0; i < 4; ++i) {
    hosts.emplace_back([] {
      for (int run = 0; run < 10; ++run) ExtractOverExistingFiles();
    });
  }
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(Dispositions(), before);
}

TEST_F(HostSignals, AHandlerTheHostInstallsWhileACallRunsStaysAfterIt) {
  std::map<int, Disposition> expected = Dispositions();
  ExtractOverExistingFiles([] { Set(SIGHUP, HostHandler, 0); });
  expected[SIGHUP].handler = HostHandler;
  EXPECT_EQ(Dispositions(), expected);
}

}  // namespace
}  // namespace vorna::res::pack
