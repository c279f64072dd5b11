#include "grid/owned_pids.hpp"

#include <mutex>
#include <unordered_set>

namespace brindlecrest::grid::owned_browser_pids {
namespace {

struct Set {
  std::mutex mu;
  std::unordered_set<std::uint64_t> ids;
};

Set& set() {
  static Set* s = new Set();  // never destroyed: launch guards may release during exit
  return *s;
}

}  // namespace

void insert(std::uint64_t pid) {
  std::lock_guard lock(set().mu);
  set().ids.insert(pid);
}

void remove(std::uint64_t pid) {
  std::lock_guard lock(set().mu);
  set().ids.erase(pid);
}

bool contains(std::uint64_t pid) {
  std::lock_guard lock(set().mu);
  return set().ids.contains(pid);
}

std::vector<std::uint64_t> snapshot() {
  std::lock_guard lock(set().mu);
  return {set().ids.begin(), set().ids.end()};
}

}  // namespace brindlecrest::grid::owned_browser_pids
