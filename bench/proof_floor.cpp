// The cost a proven re-pack cannot go below: reading every file of the tree
// and inflating every entry the earlier pack lends, on every core.
//
//   proof_floor PACK PLAN
//
// PLAN, written by floor_plan.py, holds one task a line: content offset,
// content size, data offset, data size and the file's path, separated by
// tabs, the largest first. A task reads its part of the file and, unless
// its data offset is -1, inflates that data from PACK with the 32 KiB of
// the file before the part as its window, and compares. One thread per
// processor the process may run on takes the tasks in order. It links the
// system's zlib, as vorna-pack does, and nothing of vorna-pack's own code.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kWindow = 32 * 1024;
constexpr std::size_t kBlock = 128 * 1024;

struct Task {
  std::uint64_t content_offset = 0;
  std::uint64_t content_size = 0;
  std::int64_t data_offset = -1;  // -1: the file is only read
  std::uint64_t data_size = 0;
  std::string path;
};

std::vector<Task> ReadPlan(const char* path) {
  std::vector<Task> tasks;
  std::ifstream plan(path);
  for (std::string line; std::getline(plan, line);) {
    std::istringstream fields(line);
    Task task;
    fields >> task.content_offset >> task.content_size >> task.data_offset >> task.data_size;
    fields.get();  // the tab before the path, which may hold spaces
    std::getline(fields, task.path);
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// Reads exactly `size` bytes at `offset`, or fails.
bool ReadAt(int fd, std::uint8_t* buffer, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// One thread's decoder and buffers.
class Prover {
 public:
  explicit Prover(int pack) : pack_(pack), data_(kBlock), decoded_(kBlock), content_(kBlock) {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Prover() { inflateEnd(&stream_); }
  Prover(const Prover&) = delete;
  Prover& operator=(const Prover&) = delete;

  bool Prove(const Task& task) {
    const int file = open(task.path.c_str(), O_RDONLY);
    if (file < 0) return false;
    const bool proven = Prove(task, file);
    close(file);
    return proven;
  }

 private:
  bool Prove(const Task& task, int file) {
    if (task.data_offset < 0) return ReadContent(file, task.content_offset, task.content_size);
    inflateReset(&stream_);
    const std::size_t window = std::min<std::uint64_t>(task.content_offset, kWindow);
    if (window > 0) {
      if (!ReadAt(file, content_.data(), window, task.content_offset - window)) return false;
      inflateSetDictionary(&stream_, content_.data(), static_cast<uInt>(window));
    }
    std::uint64_t fed = 0;
    std::uint64_t compared = 0;
    while (compared < task.content_size) {
      if (stream_.avail_in == 0 && fed < task.data_size) {
        const std::size_t n = std::min<std::uint64_t>(kBlock, task.data_size - fed);
        if (!ReadAt(pack_, data_.data(), n, static_cast<std::uint64_t>(task.data_offset) + fed)) {
          return false;
        }
        fed += n;
        stream_.next_in = data_.data();
        stream_.avail_in = static_cast<uInt>(n);
      }
      const std::size_t room = std::min<std::uint64_t>(kBlock, task.content_size - compared);
      stream_.next_out = decoded_.data();
      stream_.avail_out = static_cast<uInt>(room);
      const int code = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = room - stream_.avail_out;
      if (produced == 0 && code != Z_OK) return false;
      if (!ReadAt(file, content_.data(), produced, task.content_offset + compared) ||
          std::memcmp(decoded_.data(), content_.data(), produced) != 0) {
        return false;
      }
      compared += produced;
    }
    return true;
  }

  bool ReadContent(int file, std::uint64_t offset, std::uint64_t size) {
    for (std::uint64_t done = 0; done < size;) {
      const std::size_t n = std::min<std::uint64_t>(kBlock, size - done);
      if (!ReadAt(file, content_.data(), n, offset + done)) return false;
      done += n;
    }
    return true;
  }

  int pack_;
  z_stream stream_{};
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> decoded_;
  std::vector<std::uint8_t> content_;
};

unsigned Processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: proof_floor PACK PLAN\n", stderr);
    return 2;
  }
  const int pack = open(argv[1], O_RDONLY);
  if (pack < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::vector<Task> tasks = ReadPlan(argv[2]);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < Processors(); ++i) {
    threads.emplace_back([&] {
      Prover prover(pack);
      for (std::size_t task = next++; task < tasks.size() && !failed; task = next++) {
        if (!prover.Prove(tasks[task])) {
          std::fprintf(stderr, "%s at %llu: not what the pack holds\n", tasks[task].path.c_str(),
                       static_cast<unsigned long long>(tasks[task].content_offset));
          failed = true;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  close(pack);
  return failed ? 1 : 0;
}
