#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/cookie_repo.hpp"
#include "storage/database.hpp"
#include "storage/lease_repo.hpp"
#include "storage/profile_repo.hpp"
#include "storage/proxy_repo.hpp"
#include "storage/run_repo.hpp"
#include "storage/secrets_repo.hpp"
#include "storage/settings_repo.hpp"
#include "storage/workflow_repo.hpp"
#include "core/log/capture.hpp"
#include "storage/log.hpp"
#include "storage/secrets.hpp"
#include "support/temp_dir.hpp"

namespace brindlecrest::storage::testing {

// Seals by tagging and reversing; refuses to seal "refuse-me" and to open blobs of another tag,
// as a codec bound to another machine would.
class FakeCodec : public SecretCodec {
 public:
  SecretResult<std::string> seal(std::string_view plain) const override;
  SecretResult<std::string> open(std::string_view sealed) const override;
};
// Installs a FakeCodec in the process once.
void install_fake_codec();
// "enc:v1:" text that the fake codec cannot open.
std::string foreign_sealed(std::string_view plain);

// A fresh database file with its schema, in its own temp folder.
struct TestDb {
  brindlecrest::testing::TempDir dir;
  std::filesystem::path path = dir / "brindlecrest.db";
  Database db;
  // The repositories over `db`.
  ProfileRepository profiles{db};
  CookieRepository cookies{db};
  SavedProxyRepository proxies{db};
  LeaseRepository leases{db};
  RunRepository runs{db};
  SecretRepository secrets{db};
  SettingsRepository settings{db};
  WorkflowRepository workflows{db};

  explicit TestDb(Clock clock = system_clock());
  // Runs one statement on a fresh loan; aborts the test on failure.
  void exec(const std::string& sql) const;
  std::string text(const std::string& sql) const;
  std::int64_t integer(const std::string& sql) const;
};

struct LogRecord {
  core::log::Level level;
  std::string target;
  std::string message;
  core::log::CapturedEvent event;
  // The field's text, empty when absent.
  std::string field(const std::string& key) const { return event.field(key).value_or(""); }
};

// Captures the store's log events (targets "brindlecrest_...") while alive.
class LogCapture {
 public:
  std::vector<LogRecord> records() const;
  std::vector<LogRecord> warnings() const;
  void clear() { capture_.clear(); }

 private:
  core::log::ScopedCapture capture_{core::log::Level::kTrace, "brindlecrest_"};
};

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<Instant> now = std::make_shared<Instant>(Instant{1'700'000'000, 0});
  Clock clock() const {
    auto p = now;
    return [p] { return *p; };
  }
  void advance(std::int64_t secs) const { now->seconds += secs; }
};

}  // namespace brindlecrest::storage::testing
