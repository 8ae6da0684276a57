// The style and scripts of the tool's HTML reports, compiled into the program from tools/html/
// (cmake/embed_assets.cmake), so that every report is one file that needs nothing else.
#ifndef TQCV_TOOLS_REPORT_ASSETS_HPP
#define TQCV_TOOLS_REPORT_ASSETS_HPP

namespace tqcv::tool::assets {

extern const char kReportCss[];            ///< tools/html/report.css
extern const char kReportCommonJs[];       ///< tools/html/common.js: drawing and table helpers
extern const char kBlobsReportJs[];        ///< tools/html/blobs.js
extern const char kCalibrationReportJs[];  ///< tools/html/calibration.js

}  // namespace tqcv::tool::assets

#endif  // TQCV_TOOLS_REPORT_ASSETS_HPP
