#include "platform/process_pools.h"

#include <opencv2/core/utility.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vcam {

void configure_process_pools() {
    // 1 (like 0) runs every OpenCV parallel loop on the calling thread; the
    // pool's threads are never started.
    cv::setNumThreads(OPENCV_THREADS);
#if defined(__GLIBC__)
    // Fixed values: also ends glibc's own adjustment of the two thresholds.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(MALLOC_MMAP_THRESHOLD));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(MALLOC_TRIM_THRESHOLD));
#endif
}

}  // namespace vcam
