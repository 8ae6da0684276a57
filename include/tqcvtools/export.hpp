// Symbol export for the tqcvtools shared library.
#ifndef TQCVTOOLS_EXPORT_HPP
#define TQCVTOOLS_EXPORT_HPP

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TQCVTOOLS_BUILDING)
#define TQCV_EXPORTS __declspec(dllexport)
#else
#define TQCV_EXPORTS __declspec(dllimport)
#endif
#else
#define TQCV_EXPORTS __attribute__((visibility("default")))
#endif

#endif  // TQCVTOOLS_EXPORT_HPP
