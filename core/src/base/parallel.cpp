#include "base/parallel.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>

namespace orvane::parallel::pool {

namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable wake;
  // Tickets in the order given; those before `head` are taken.
  std::vector<std::shared_ptr<Work>> queue;
  std::size_t head = 0;
  std::vector<std::thread> threads;
  std::size_t live = 0;  // workers of this generation, started or being started
  std::size_t idle = 0;  // workers waiting for a ticket
  // Raised by stop(): the workers of an older one end once nothing is queued.
  std::uint64_t generation = 0;
  std::atomic<std::size_t> waiting{0};  // queue.size() - head, for queued()

  bool empty() const { return head == queue.size(); }
  std::shared_ptr<Work> take() {
    std::shared_ptr<Work> w = std::move(queue[head++]);
    waiting.store(queue.size() - head, std::memory_order_relaxed);
    if (head == queue.size()) {
      queue.clear();
      head = 0;
    } else if (head >= 1024 && head * 2 >= queue.size()) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    return w;
  }
};

// Made in place, with nothing allocated, so that the child of a fork can
// be given a pool of its own: the workers are not copied into it, and
// their lock or wait state would be.
alignas(Pool) unsigned char g_room[sizeof(Pool)];

Pool& the_pool() {
  static Pool* const p = [] {
    Pool* made = new (g_room) Pool;
    // The old one is left as it is: its threads are not there to join.
    ::pthread_atfork(nullptr, nullptr, [] { new (g_room) Pool; });
    return made;
  }();
  return *p;
}

void work(Pool& p, std::uint64_t generation) {
  // Its heap set up before it waits: a thread's first allocation maps its
  // arena, which would hold up its first part.
  {
    void* volatile m = std::malloc(64);
    std::free(m);
  }
  std::unique_lock<std::mutex> g(p.mu);
  for (;;) {
    ++p.idle;
    p.wake.wait(g, [&] { return !p.empty() || p.generation != generation; });
    --p.idle;
    if (p.empty()) return;
    std::shared_ptr<Work> w = p.take();
    g.unlock();
    w->help();
    w.reset();
    g.lock();
  }
}

}  // namespace

std::atomic<std::size_t>& most() {
  static std::atomic<std::size_t> n{std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 64)};
  return n;
}

namespace {
// Starts `start` workers of `generation` (counted in `live` already), one
// after the other; how many started.
std::size_t start_workers(Pool& p, std::size_t start, std::uint64_t generation) {
  std::size_t found = 0;
  // Started outside the lock, so that those started first take tickets
  // while the rest start.
  for (; start > 0; --start) {
    std::thread t;
    try {
      t = std::thread(work, std::ref(p), generation);
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> g(p.mu);
      if (p.generation == generation) p.live -= start;
      return found;
    }
    std::unique_lock<std::mutex> g(p.mu);
    if (p.generation == generation) {
      p.threads.push_back(std::move(t));
      ++found;
      continue;
    }
    // Stopped meanwhile: this one ends once nothing is queued.
    g.unlock();
    p.wake.notify_all();
    t.join();
  }
  return found;
}
}  // namespace

std::size_t give(const std::shared_ptr<Work>& w, std::size_t tickets) {
  if (tickets == 0) return 0;
  Pool& p = the_pool();
  std::size_t start = 0, wake = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> g(p.mu);
    for (std::size_t i = 0; i < tickets; ++i) p.queue.push_back(w);
    const std::size_t waiting = p.queue.size() - p.head;
    p.waiting.store(waiting, std::memory_order_relaxed);
    const std::size_t room = most().load();
    if (waiting > p.idle && p.live < room) start = std::min(waiting - p.idle, room - p.live);
    p.live += start;
    wake = std::min(tickets, p.idle);
    generation = p.generation;
  }
  std::size_t found = wake;
  for (; wake > 0; --wake) p.wake.notify_one();
  return found + start_workers(p, start, generation);
}

void warm() {
  // The first worker starts the others: started by the caller, one after
  // the other, they held it up for most of a millisecond.
  struct Starter final : Work {
    void help() override {
      Pool& p = the_pool();
      std::size_t start = 0;
      std::uint64_t generation = 0;
      {
        std::lock_guard<std::mutex> g(p.mu);
        // As many as a walk on every core starts: its caller runs a part.
        const std::size_t room = most().load() - 1;
        if (p.live < room) start = room - p.live;
        p.live += start;
        generation = p.generation;
      }
      start_workers(p, start, generation);
    }
  };
  give(std::make_shared<Starter>(), 1);
}

void stop() {
  Pool& p = the_pool();
  std::vector<std::thread> ending;
  {
    std::lock_guard<std::mutex> g(p.mu);
    ++p.generation;
    p.live = 0;
    ending.swap(p.threads);
  }
  p.wake.notify_all();
  for (std::thread& t : ending) t.join();
}

std::size_t workers() {
  Pool& p = the_pool();
  std::lock_guard<std::mutex> g(p.mu);
  return p.threads.size();
}

std::size_t idle() {
  Pool& p = the_pool();
  std::lock_guard<std::mutex> g(p.mu);
  return p.idle;
}

std::size_t queued() { return the_pool().waiting.load(std::memory_order_relaxed); }

}  // namespace orvane::parallel::pool
