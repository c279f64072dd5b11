#include "storage/cas/worker_pool.hpp"

#include <algorithm>
#include <utility>

namespace brindlecrest::storage::cas {

WorkerPool& WorkerPool::shared() {
  static WorkerPool pool(8);
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::start_threads() {
  while (threads_.size() < size_) {
    try {
      threads_.emplace_back([this] { thread_main(); });
    } catch (const std::exception&) {
      break;  // fewer helpers; callers still do their own share
    }
  }
}

std::shared_ptr<WorkerPool::Run> WorkerPool::start(std::size_t helpers, std::function<void()> fn) {
  std::shared_ptr<Run> run(new Run(*this, helpers, std::move(fn)));
  if (helpers == 0) return run;
  {
    std::lock_guard lock(mu_);
    start_threads();
    runs_.push_back(run);
  }
  if (helpers == 1) {
    work_.notify_one();
  } else {
    work_.notify_all();
  }
  return run;
}

void WorkerPool::thread_main() {
  std::unique_lock lock(mu_);
  while (true) {
    work_.wait(lock, [&] { return stopping_ || !runs_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Run> run = runs_.front();
    if (--run->slots_ == 0) runs_.pop_front();
    ++run->active_;
    lock.unlock();
    try {
      run->fn_();
    } catch (...) {
      // The work functions report their own failures; nothing may end a pool thread.
    }
    lock.lock();
    if (--run->active_ == 0) run->done_.notify_all();
  }
}

void WorkerPool::Run::finish(bool here) {
  std::unique_lock lock(pool_.mu_);
  // No pool thread may take a call from here on; the calls not taken run here, or not at all.
  std::size_t left = std::exchange(slots_, 0);
  auto& runs = pool_.runs_;
  runs.erase(std::remove_if(runs.begin(), runs.end(), [this](const std::shared_ptr<Run>& r) { return r.get() == this; }),
             runs.end());
  if (here && left > 0) {
    lock.unlock();
    for (; left > 0; --left) {
      try {
        fn_();
      } catch (...) {
      }
    }
    lock.lock();
  }
  done_.wait(lock, [&] { return active_ == 0; });
}

void run_on_workers(std::size_t helpers, const std::function<void()>& fn) {
  auto run = WorkerPool::shared().start(helpers, fn);
  struct Finish {
    WorkerPool::Run& run;
    ~Finish() { run.finish(false); }
  } finish{*run};
  fn();
}

}  // namespace brindlecrest::storage::cas
