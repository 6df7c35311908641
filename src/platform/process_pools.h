// The process-wide pools the program sizes for itself: OpenCV's thread pool
// and the memory allocator's. Set once at start-up, before any thread runs.
#pragma once

#include <cstddef>

namespace vcam {

// OpenCV's thread pool serves the whole process and by default has a thread
// for every core. The program's OpenCV calls are small per-frame jobs (an
// inference at 256 x 144, resizes and colour conversions of one frame) made
// by worker threads that already run side by side; spread over the pool
// they cost several times their CPU in waking and spinning threads for
// little wall time. 1: each call runs on the thread that makes it.
inline constexpr int OPENCV_THREADS = 1;

// Every frame allocates pictures of a few megabytes and frees them again.
// With the allocator's defaults such blocks are mapped fresh from the
// system or handed back to it each time, and every page of them is faulted
// in again at every frame. Blocks below this size come from the heap...
inline constexpr std::size_t MALLOC_MMAP_THRESHOLD = 32u << 20;
// ...and freed memory up to this much stays with the process for reuse.
inline constexpr std::size_t MALLOC_TRIM_THRESHOLD = 256u << 20;

// Applies the sizes above. The program calls it first thing in main(); the
// benchmarks call it too, so that they measure what the program does.
void configure_process_pools();

}  // namespace vcam
