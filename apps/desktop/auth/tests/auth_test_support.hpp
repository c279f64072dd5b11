#pragma once

// What the sign-in and update tests share: a secret codec with a key of the test's own, a
// runtime to run the service's coroutines on, and a credential store in a temporary folder.

#include <filesystem>
#include <memory>
#include <string>

#include "core/async/runtime.hpp"
#include "storage/secrets.hpp"

namespace brindlecrest::desktop::auth::testing {

// The machine-bound codec over a key file and machine identity in `dir`: a blob sealed with one
// folder's key does not open with another's.
std::shared_ptr<const storage::SecretCodec> machine_codec_in(const std::filesystem::path& dir,
                                                             const std::string& machine_id = "test-machine");

// One runtime for the test binary.
core::async::Runtime& runtime();

template <class T>
T run(boost::asio::awaitable<T> aw) {
  auto r = runtime().block_on(std::move(aw));
  if (!r) throw std::runtime_error("task failed: " + r.error().display());
  if constexpr (!std::is_void_v<T>) return std::move(r).value();
}

}  // namespace brindlecrest::desktop::auth::testing
