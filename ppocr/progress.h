// The progress callback that long document work reports through.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace varnel {

// Called with a short stage text ("checking columns"), the 1-based number of the item about to
// be worked on (0 when the stage has no items) and the number of items. It runs on the thread
// doing the work, so it must return quickly; it cannot stop the work. An empty function is
// allowed and means nobody listens.
using ProgressFn =
    std::function<void(std::string_view stage, std::uint64_t page, std::uint64_t pages)>;

}  // namespace varnel
