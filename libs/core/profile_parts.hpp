#pragma once

// What a service holds for a profile while the profile's session lasts (a macro run, say), filed
// in the one record the application keeps of the profile instead of in a map of the service's
// own. Whoever keeps the records ends each part when the profile's session ends.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecrest::core {

class ProfilePart {
 public:
  virtual ~ProfilePart() = default;
  // Ends it without waiting: its profile's session is going.
  virtual void end() = 0;
  // Whether only its holder takes it out: a hold that keeps others off the profile for as long as
  // its holder is at work outlives the session's end, and goes when the holder lets go.
  virtual bool held() const { return false; }
};

using PartVisitor =
    std::function<void(std::string_view profile_id, std::string_view key, const std::shared_ptr<ProfilePart>& part)>;

// Parts are filed under a key of their owner's, one part per profile and key; an owner starts its
// keys with a prefix of its own, so that owners sharing the records keep apart.
class ProfileParts {
 public:
  virtual ~ProfileParts() = default;
  // Files the part unless the profile holds one under `key` already; whether it was filed.
  virtual bool add(const std::string& profile_id, std::string key, std::shared_ptr<ProfilePart> part) = 0;
  // Removes the part when it is still the one filed under `key` (a newer one stays).
  virtual void remove(std::string_view profile_id, std::string_view key, const ProfilePart* part) = 0;
  // Whether the profile holds a part under `key`.
  virtual bool has(std::string_view profile_id, std::string_view key) const = 0;
  // Every filed part whose key starts with `prefix`.
  virtual void visit(std::string_view prefix, const PartVisitor& visitor) const = 0;
  // Takes out the parts under `prefix` of the profile, or of every profile, but for the held ones;
  // the caller ends them.
  virtual std::vector<std::shared_ptr<ProfilePart>> take(std::optional<std::string_view> profile_id,
                                                         std::string_view prefix) = 0;
};

// The records of a service used apart from the application's profile sessions.
class LocalProfileParts final : public ProfileParts {
 public:
  bool add(const std::string& profile_id, std::string key, std::shared_ptr<ProfilePart> part) override {
    std::lock_guard lock(mu_);
    return parts_.try_emplace(Key{profile_id, std::move(key)}, std::move(part)).second;
  }
  void remove(std::string_view profile_id, std::string_view key, const ProfilePart* part) override {
    std::lock_guard lock(mu_);
    auto it = parts_.find(Key{std::string(profile_id), std::string(key)});
    if (it != parts_.end() && it->second.get() == part) parts_.erase(it);
  }
  bool has(std::string_view profile_id, std::string_view key) const override {
    std::lock_guard lock(mu_);
    return parts_.contains(Key{std::string(profile_id), std::string(key)});
  }
  void visit(std::string_view prefix, const PartVisitor& visitor) const override {
    std::vector<std::pair<Key, std::shared_ptr<ProfilePart>>> filed;
    {
      std::lock_guard lock(mu_);
      for (const auto& [key, part] : parts_)
        if (key.second.starts_with(prefix)) filed.emplace_back(key, part);
    }
    for (const auto& [key, part] : filed) visitor(key.first, key.second, part);
  }
  std::vector<std::shared_ptr<ProfilePart>> take(std::optional<std::string_view> profile_id,
                                                 std::string_view prefix) override {
    std::vector<std::shared_ptr<ProfilePart>> out;
    std::lock_guard lock(mu_);
    for (auto it = parts_.begin(); it != parts_.end();) {
      if ((!profile_id || it->first.first == *profile_id) && it->first.second.starts_with(prefix) &&
          !it->second->held()) {
        out.push_back(std::move(it->second));
        it = parts_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::shared_ptr<ProfilePart>, std::less<>> parts_;
};

}  // namespace brindlecrest::core
