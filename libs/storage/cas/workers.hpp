#pragma once

#include "core/async/blocking_pool.hpp"

namespace brindlecrest::storage::cas {

// The threads snapshot creation and restore spread their work over: the one pool for blocking
// work. OpenSSL is set up before its first use here: the threads hash, OpenSSL keeps state per
// thread, and set up first it cleans up at exit after the pool's threads have ended.
core::async::BlockingPool& workers();

using core::async::wait_awake;

}  // namespace brindlecrest::storage::cas
