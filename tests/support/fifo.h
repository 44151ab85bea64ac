#pragma once
// A FIFO where a regular file is expected, and a check that code meeting it does not wait on it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace tesvane::testing {

//! Makes a FIFO at `path` (parent folders included); false when it cannot.
bool make_fifo(std::filesystem::path const& path);

//! Runs `work` on a thread of its own; true when it returns within `bound`. Work stuck opening
//! one of `fifos` is set free afterwards by opening the other end, so that a failing test still ends.
bool returns_despite_fifos(std::vector<std::filesystem::path> const& fifos, std::function<void()> const& work,
                           std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace tesvane::testing
