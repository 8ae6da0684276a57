// Worker threads: how many the library uses for one image.
//
//   tqcv::setNumThreads(4);        // label big images on four threads
//   CBlobResult blobs(image, nullptr, 0);  // the same blobs as on one thread, sooner
//   tqcv::setNumThreads(1);        // everything on the calling thread
//
// The setting changes how fast results come, never what they are: every result the library
// computes with several threads equals, bit for bit, the one it computes on one.
#ifndef TQCV_INCLUDE_TQCVTOOLS_THREADS_HPP
#define TQCV_INCLUDE_TQCVTOOLS_THREADS_HPP

#include <tqcvtools/export.hpp>

namespace tqcv {

/// Sets the number of threads the library uses for one image, the calling thread included:
/// 1 keeps all work on the calling thread, 0 or less restores the default (the number of cores
/// the process may run on); counts above 1024 are taken as 1024. Work already running keeps the
/// count it started with.
TQCV_EXPORTS void setNumThreads(int threads);

/// The number of threads the library uses for one image (at least 1).
TQCV_EXPORTS int getNumThreads();

}  // namespace tqcv

#endif  // TQCV_INCLUDE_TQCVTOOLS_THREADS_HPP
