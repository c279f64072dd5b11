#include "core/async/runtime.hpp"

#include "core/async/blocking_pool.hpp"

#include "core/log/log.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/multiple_exceptions.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace brindlecrest::core::async {
namespace asio = boost::asio;

namespace {

std::mutex g_hook_mu;
std::function<void(const std::string&)> g_hook;

std::atomic<Runtime*> g_default{nullptr};
thread_local Runtime* t_current = nullptr;

void name_thread(const std::string& name) {
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

void set_panic_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

void report_panic(const std::string& what) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_hook;
  }
  if (hook) {
    hook(what);
  } else {
    log::error("brindlecrest::core::async", "Task ended with an uncaught exception", {{"error", what}});
  }
}

namespace detail {

std::string describe_exception(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool is_operation_aborted(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    return ex.code() == asio::error::operation_aborted;
  } catch (const asio::multiple_exceptions& ex) {
    // An abort reaching a task parked in `a || b` cancels both branches, and the operator reports
    // that as multiple exceptions carrying the first branch's.
    return ex.first_exception() && is_operation_aborted(ex.first_exception());
  } catch (...) {
    return false;
  }
}

}  // namespace detail

struct Runtime::Impl {
  // Destroyed at shutdown, so that queued work and suspended tasks are dropped (and complete as
  // cancelled) while their owners can still see it.
  std::unique_ptr<asio::io_context> workers = std::make_unique<asio::io_context>();
  std::unique_ptr<BlockingPool> blocking;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workers_guard;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> worker_ids;
  std::mutex mu;
  bool stopped = false;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t nworkers = options.worker_threads ? options.worker_threads : cores;
  const std::size_t nblocking =
      options.blocking_threads ? options.blocking_threads : std::max<std::size_t>(16, 2 * cores);
  impl_->workers_guard.emplace(impl_->workers->get_executor());
  // Eight threads are woken ahead of a job that asks for helpers (a snapshot or a restore).
  impl_->blocking = std::make_unique<BlockingPool>(nblocking, std::min<std::size_t>(8, nblocking),
                                                   [this, name = options.name + "-blocking"] {
                                                     name_thread(name);
                                                     t_current = this;
                                                   });
  auto run = [this](asio::io_context& ctx, std::string name) {
    return [this, &ctx, name = std::move(name)] {
      name_thread(name);
      t_current = this;
      ctx.run();
      t_current = nullptr;
    };
  };
  for (std::size_t i = 0; i < nworkers; ++i) {
    impl_->threads.emplace_back(run(*impl_->workers, options.name + "-worker"));
    impl_->worker_ids.push_back(impl_->threads.back().get_id());
  }
  Runtime* expected = nullptr;
  g_default.compare_exchange_strong(expected, this);
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  g_default.compare_exchange_strong(self, nullptr);
}

asio::any_io_executor Runtime::executor() const { return impl_->workers->get_executor(); }

void Runtime::post_blocking(std::function<void()> job) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;  // dropping the job completes its task as cancelled
  }
  impl_->blocking->post(std::move(job));
}

BlockingPool& Runtime::blocking_pool() { return *impl_->blocking; }

void Runtime::shutdown() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->workers->stop();
  impl_->blocking->stop();
  for (auto& t : impl_->threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  impl_->workers_guard.reset();
  impl_->workers.reset();
}

Runtime* Runtime::current() {
  if (t_current) return t_current;
  return g_default.load();
}

bool Runtime::on_worker_thread() const {
  auto id = std::this_thread::get_id();
  return std::find(impl_->worker_ids.begin(), impl_->worker_ids.end(), id) != impl_->worker_ids.end();
}

}  // namespace brindlecrest::core::async
