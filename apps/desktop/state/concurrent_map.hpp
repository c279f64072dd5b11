#pragma once

// The state's maps of live work, keyed by text (profile, run or macro ids).

#include <string>

#include "core/sharded_map.hpp"

namespace brindlecrest::desktop {

template <class V>
using ConcurrentMap = core::ShardedMap<std::string, V>;
using ConcurrentSet = core::ShardedSet<std::string>;

}  // namespace brindlecrest::desktop
