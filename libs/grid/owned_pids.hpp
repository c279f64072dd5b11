#pragma once

#include <cstdint>
#include <vector>

namespace brindlecrest::grid {

// The process ids of the browsers this process launched and has not yet closed or reaped,
// process-wide. The orphan sweep spares every tree that holds one of them.
namespace owned_browser_pids {
void insert(std::uint64_t pid);
void remove(std::uint64_t pid);
bool contains(std::uint64_t pid);
std::vector<std::uint64_t> snapshot();
}  // namespace owned_browser_pids

}  // namespace brindlecrest::grid
