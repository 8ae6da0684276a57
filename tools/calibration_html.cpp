// The calibration report page: its static frame and the run's data as one JSON element.
#include "calibration_html.hpp"

#include <cmath>

#include "html_page.hpp"
#include "json_text.hpp"
#include "report_assets.hpp"

namespace tqcv::tool {

namespace {

// The page's static body; the script fills it from the data element, setting every name from
// input as text.
const char kBody[] = R"(<header>
<h1>tqcv calibrate</h1>
<p id="heading"></p>
<p id="errors-summary"></p>
</header>
<main>
<section class="cards">
<div class="card"><h2>Camera matrix</h2><table id="camera" class="matrix"></table>
<table id="camera-k" class="matrix"></table></div>
<div class="card"><h2>Distortion</h2><table id="distortion" class="matrix"></table></div>
</section>
<section>
<h2>Per-view errors</h2>
<p class="hint">In-sample RMS (blue) beside the held-out error (orange): each view left out,
its board fitted with the camera of the others. The dashed line is the outlier limit (median +
3 MAD of the in-sample errors). Click a bar or a row to see that view's residuals.</p>
<canvas id="errors-chart"></canvas>
<div class="index-scroll"><table id="views"><thead><tr><th class="name">image</th>
<th>RMS (px)</th><th>held-out (px)</th><th class="name">status</th></tr></thead>
<tbody></tbody></table></div>
</section>
<section>
<h2 id="residuals-title">Residuals</h2>
<p id="residuals-note" class="hint"></p>
<canvas id="residuals"></canvas>
</section>
<section class="cards">
<div class="card"><h2>Coverage</h2><p class="hint">Where the views' corners fall: cells
without any are hatched red.</p><img id="coverage" alt="coverage of the image"></div>
<div class="card"><h2>Projection uncertainty</h2><p id="uncertainty-note" class="hint"></p>
<img id="uncertainty" alt="projection uncertainty"></div>
</section>
<section>
<h2>The run's summary</h2>
<pre id="text"></pre>
</section>
</main>
)";

// Gives points() a short name for jsonNumber, since that function joins its array by hand instead
// of going through JsonObject. A cv::Point2f coordinate widens from float to double on the way in,
// which changes no value.
std::string number(double v) { return jsonNumber(v); }

// Builds a JSON array with one object per parameter, in the order of the list; an empty list gives
// []. The caller embeds the result with raw(), so it has to be complete, valid JSON by itself.
std::string parameters(const std::vector<FittedParameter>& list) {
    std::string out = "[";
    for (std::size_t k = 0; k < list.size(); ++k)
        out += (k ? ", " : "") + JsonObject()
                                     .text("name", list[k].name)
                                     .number("value", list[k].value)
                                     .number("sd", list[k].sd)
                                     .str();
    return out + "]";
}

// The coordinates go out as one flat array, x before y, not as pairs, so point k sits at positions
// 2k and 2k + 1. Points (1, 2) and (3, 4) become [1,2,3,4]. A reader has to step by two, and an
// empty list gives [].
std::string points(const std::vector<cv::Point2f>& list) {
    std::string out = "[";
    for (std::size_t k = 0; k < list.size(); ++k)
        out += (k ? "," : "") + number(list[k].x) + "," + number(list[k].y);
    return out + "]";
}

// The corner lists are JSON already and go in with raw(); text() would turn each of them into a
// quoted string. The keys are what the page's script looks up, so renaming one here means renaming
// it there too.
std::string viewJson(const CalibrationPageView& v) {
    return JsonObject()
        .text("name", v.name)
        .text("detection", v.detection)
        .boolean("used", v.used)
        .text("flag", v.flag)
        .number("rms", v.rms)
        .number("held_out", v.heldOut)
        .raw("corners", points(v.corners))
        .raw("reprojected", points(v.reprojected))
        .text("picture", v.picture)
        .str();
}

}  // namespace

// The views are joined first because the object below takes them as one finished raw value. Each
// view starts on a new line, with a comma before all but the first, and a run without views gives
// [].
std::string calibrationPage(const CalibrationPageData& d) {
    std::string views = "[";
    for (std::size_t k = 0; k < d.views.size(); ++k)
        views += (k ? ",\n" : "\n") + viewJson(d.views[k]);
    views += "]";
    // Plain strings pass through text() and the prebuilt arrays through raw(). The held-out error
    // may be NaN, in which case held_out_why carries the explanation, and uncertainty_why does the
    // same for an empty uncertainty map.
    const std::string json = JsonObject()
                                 .text("heading", d.heading)
                                 .integer("width", d.size.width)
                                 .integer("height", d.size.height)
                                 .text("model", d.model)
                                 .raw("camera", parameters(d.camera))
                                 .raw("distortion", parameters(d.distortion))
                                 .number("rms", d.rms)
                                 .number("held_out", d.heldOut)
                                 .text("held_out_why", d.heldOutWhy)
                                 .number("outlier_limit", d.outlierLimit)
                                 .number("arrow_scale", d.arrowScale)
                                 .raw("views", views)
                                 .text("coverage", d.coverage)
                                 .text("uncertainty", d.uncertainty)
                                 .text("uncertainty_why", d.uncertaintyWhy)
                                 .text("text", d.text)
                                 .str();
    // The data element is placed between the static body and the page's end, which receives the
    // script, so both the elements to fill and the data to fill them with stand ahead of it in the
    // page.
    return htmlPageStart("tqcv calibrate report", kBody) +
           jsonScriptElement("tqcv-calibration", "", json) +
           htmlPageEnd(assets::kCalibrationReportJs);
}

}  // namespace tqcv::tool
