/*
 * Supplies the secret codec and the coroutine runtime that the tests run on. The codec wraps a
 * platform secret box whose key file and machine identity both sit under the folder the caller
 * names, so tests with different folders do not share a key. The runtime is built on first use,
 * shared from then on, and shut down once by a global GoogleTest environment after the last test.
 */
#include "auth_test_support.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/secret_protection.hpp"

namespace brindlecrest::desktop::auth::testing {

namespace {

class BoxCodec final : public storage::SecretCodec {
 public:
  explicit BoxCodec(platform::SecretBox box) : box_(std::move(box)) {}
  storage::SecretResult<std::string> seal(std::string_view plain) const override {
    auto r = box_.protect({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
    if (!r) return core::Err(storage::SecretError::codec(r.error().display()));
    return std::string(r->begin(), r->end());
  }
  storage::SecretResult<std::string> open(std::string_view sealed) const override {
    auto r = box_.unprotect({reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()});
    if (!r) return core::Err(storage::SecretError::codec(r.error().display()));
    return std::string(r->begin(), r->end());
  }

 private:
  platform::SecretBox box_;
};

// The runtime's threads end before the process does, so the per-thread state the TLS and
// random-number libraries keep on them is released rather than reported as leaked.
class StopRuntime final : public ::testing::Environment {
 public:
  // If no test has used the runtime, this call builds it just to shut it down.
  void TearDown() override { runtime().shutdown(); }
};
// Registered while statics are initialised, before the tests start; GoogleTest owns the
// environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kStopRuntime = ::testing::AddGlobalTestEnvironment(new StopRuntime);

}  // namespace

std::shared_ptr<const storage::SecretCodec> machine_codec_in(const std::filesystem::path& dir,
                                                             const std::string& machine_id) {
  std::filesystem::create_directories(dir);
  const auto id_file = dir / "machine-id";
  // The temporary stream closes at the end of this statement, so the identity is on disk before
  // the box opens it.
  std::ofstream(id_file) << machine_id << "\n";
  auto box = platform::SecretBox::open({dir / "keys" / "secret.key", id_file, static_cast<std::uint32_t>(::getuid())});
  if (!box) throw std::runtime_error(box.error().display());
  return std::make_shared<BoxCodec>(std::move(box).value());
}

core::async::Runtime& runtime() {
  static core::async::Runtime rt(
      core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4, .name = "auth-test"});
  return rt;
}

}  // namespace brindlecrest::desktop::auth::testing
