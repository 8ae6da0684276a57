// Symbol export for the tqcvtools shared library: TQCV_EXPORTS marks what it exports, and
// everything else stays hidden.
//
//   class TQCV_EXPORTS CIplImage { ... };
#ifndef TQCV_INCLUDE_TQCVTOOLS_EXPORT_HPP
#define TQCV_INCLUDE_TQCVTOOLS_EXPORT_HPP

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TQCVTOOLS_BUILDING)
#define TQCV_EXPORTS __declspec(dllexport)
#else
#define TQCV_EXPORTS __declspec(dllimport)
#endif
#else
#define TQCV_EXPORTS __attribute__((visibility("default")))
#endif

/// Private access for the library's own tests and fuzz targets, the one way they reach inside
/// an exported class: the class names its reader with TQCV_TEST_ACCESS(Reader). Readers live in
/// the test tree (tests/support/, fuzz/) and are never installed; hosts must not define classes
/// of these names. The declaration adds no member and changes no layout.
#define TQCV_TEST_ACCESS(Reader) friend class Reader

#endif  // TQCV_INCLUDE_TQCVTOOLS_EXPORT_HPP
