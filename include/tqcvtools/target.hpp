// Target centre location: the sub-pixel centre of a chequerboard crossing.
#ifndef TQCVTOOLS_TARGET_HPP
#define TQCVTOOLS_TARGET_HPP

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>
#include <string>
#include <tqcvtools/export.hpp>

#endif  // TQCVTOOLS_TARGET_HPP
