// The blob report page: its static frame, each image's data element and the run's index.
#include "blob_html.hpp"

#include <cmath>
#include <string>

#include <opencv2/core.hpp>

#include "grey_image.hpp"
#include "html_page.hpp"
#include "json_text.hpp"
#include "numbers.hpp"
#include "report_assets.hpp"

namespace tqcv::tool {

namespace {

// Text is handed to the stream in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

// The page's static body; the script fills it from the data elements. Names of inputs never
// appear here: the script sets them as text, so a file name cannot become markup.
const char kBody[] = R"(<header>
<h1>tqcv blobs</h1>
<p id="run-summary"></p>
<ul id="run-settings"></ul>
</header>
<main>
<section id="index-section">
<h2>Images</h2>
<div class="index-scroll"><table id="index"><thead><tr><th>image</th><th>size</th>
<th>labelled</th><th>kept</th><th>pixel area</th><th>result</th></tr></thead>
<tbody></tbody></table></div>
</section>
<section id="image-section" hidden>
<h2 id="image-title"></h2>
<p id="image-summary"></p>
<div class="toolbar">
<label><input type="checkbox" id="show-outlines" checked> outlines</label>
<label><input type="checkbox" id="show-ids" checked> ids</label>
<label>zoom <select id="zoom"></select></label>
<span id="hover-note"></span>
</div>
<div class="viewer">
<div id="picture-scroll"><div id="picture"><canvas id="base"></canvas><canvas id="layer"></canvas>
<canvas id="marks"></canvas></div><canvas id="ids"></canvas></div>
<aside id="details"><p class="hint">Hover over a blob or click it; click a row of the table.</p>
</aside>
</div>
<div class="tablebar">
<input id="filter" type="search" spellcheck="false"
 placeholder="filter, e.g. area>100 and circularity>=0.8" aria-label="filter">
<span id="filter-count"></span><span id="filter-error"></span>
</div>
<div id="table-scroll"><table id="blobs"><thead><tr></tr></thead><tbody></tbody></table></div>
<div class="plots">
<figure><figcaption>histogram of <select id="hist-measure"></select></figcaption>
<canvas id="histogram" width="480" height="240"></canvas></figure>
<figure><figcaption>scatter: <select id="scatter-x"></select> against
<select id="scatter-y"></select></figcaption>
<canvas id="scatter" width="480" height="240"></canvas></figure>
</div>
</section>
</main>
)";

}  // namespace

BlobPagePictures blobPagePictures(IplImage* grey, const cv::Mat& labels) {
    return {pngDataUrl(displayGrey(grey)), pngDataUrl(labelColours(labels))};
}

std::string columnUnit(const FeatureInfo& feature, const PixelSize& size) {
    // Units in pixels follow the pixel size; grey levels, degrees and numbers keep theirs.
    const std::string unit = feature.unit;
    // rfind with position 0 can match only at the start, so this tests for the prefix "px". A unit
    // such as "px²" with lengthPower 2 becomes "um²" when the size was given in um, while a unit
    // without that prefix is returned as it stands.
    if (!size.given || feature.lengthPower <= 0 || unit.rfind("px", 0) != 0) return unit;
    return size.unitTo(feature.lengthPower);
}

// The stream and the pixel size are held by reference and must outlive the page; the settings are
// kept as the page's own copy until finish() writes them.
BlobPage::BlobPage(OutputStream& out, const PixelSize& size, std::vector<std::string> settings)
    : m_out(out), m_size(size), m_settings(std::move(settings)) {}

// Comes first and once. After it each image takes either begin(), its row() calls and end(), or a
// single failure(); finish() comes last. A different order would break the markup or the JSON
// inside it.
void BlobPage::open() { m_out.write(htmlPageStart("tqcv blobs report", kBody)); }

// Leaves the image's JSON object and its "rows" array open in m_text, for row() to extend and
// end() to close. Nothing reaches the stream here.
void BlobPage::begin(const BlobsResult& r, const std::string& heading,
                     const std::vector<FeatureColumn>& columns, const BlobPagePictures& pictures) {
    // Kept because end() repeats the heading in the index entry and is not given it.
    m_heading = heading;
    std::string columnList = "[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const FeatureInfo& f = *columns[c].feature;
        // A column's own name wins over its feature's name; the unit is the converted one, so that
        // the page labels the values in the unit the pixel size asks for.
        columnList += std::string(c ? ", " : "") +
                      JsonObject()
                          .text("name", columns[c].name.empty() ? f.name : columns[c].name)
                          .text("unit", columnUnit(f, m_size))
                          .text("description", f.description)
                          .str();
    }
    columnList += "]";
    // An assignment, not an append: it relies on end() having emptied m_text after the image
    // before, and would drop text still waiting there.
    m_text = "<script type=\"application/json\" class=\"tqcv-image\">";
    std::string head = JsonObject()
                           .text("name", r.image)
                           .text("heading", heading)
                           .integer("width", r.width)
                           .integer("height", r.height)
                           .raw("columns", columnList)
                           .text("image", pictures.image)
                           .text("labels", pictures.labels)
                           .str();
    head.pop_back();  // the rows follow inside the object
    // The head carries text from outside, such as the image's name, so it passes through
    // scriptSafeJson before it stands inside a script element. The rows added later hold only
    // numbers and the quoted names that formatNumber gives.
    m_text += scriptSafeJson(head) + ", \"rows\": [";
}

// The blob number decides the separator: 0 starts the array and any other number puts a comma
// first. The first row of an image must therefore be numbered 0, or the array would begin with a
// comma.
void BlobPage::row(int blob, const std::vector<double>& values) {
    m_text += blob ? ",\n[" : "\n[";
    // The values must come in the order of the columns given to begin(), since a row carries no
    // names of its own.
    for (std::size_t f = 0; f < values.size(); ++f)
        m_text += (f ? "," : "") + (std::isfinite(values[f])
                                        ? jsonNumber(values[f])
                                        // JSON's null would lose which: the page reads names.
                                        : "\"" + formatNumber(values[f]) + "\"");
    m_text += "]";
    flushIfLarge();
}

// Writes whatever is still buffered, however small, with "]}" closing the rows array and the
// object that begin() left open. An image without rows yields an empty array.
void BlobPage::end(const BlobsResult& r) {
    m_out.write(m_text + "]}</script>\n");
    m_text.clear();
    // "page" counts data elements, not images. If the first image succeeds, the second fails and
    // the third succeeds, the pages are 0 and 1, while the third image's place in the index is 2.
    m_index.push_back(JsonObject()
                          .text("name", r.image)
                          .integer("width", r.width)
                          .integer("height", r.height)
                          .integer("labelled", r.labelled)
                          .integer("kept", r.kept)
                          .number("pixel_area", r.totalArea)
                          .text("heading", m_heading)
                          .integer("page", m_pages++)
                          .str());
}

// The entry has an error in place of sizes, counts and page. m_pages stays as it is, because no
// data element was written for this image.
void BlobPage::failure(const BlobsResult& r) {
    m_index.push_back(JsonObject().text("name", r.image).text("error", r.error).str());
}

// The index can be written only now, when every image has added its entry. The settings and
// entries are JSON already and go in raw; passing them as text would quote them a second time. The
// script comes after all data elements, so they exist when it runs.
void BlobPage::finish() {
    std::string images = "[";
    for (std::size_t i = 0; i < m_index.size(); ++i) images += (i ? ",\n" : "\n") + m_index[i];
    images += "]";
    const std::string run = JsonObject()
                                .raw("settings", jsonStrings(m_settings))
                                .text("area_unit", m_size.unitTo(2))
                                .raw("images", images)
                                .str();
    m_out.write(jsonScriptElement("tqcv-run", "", run) + htmlPageEnd(assets::kBlobsReportJs));
}

void BlobPage::flushIfLarge() {
    // Tested after a whole row, so the buffer can pass 65536 bytes by up to one row before it is
    // written. Clearing it keeps the rows from being written again.
    if (m_text.size() > kChunk) m_out.write(m_text), m_text.clear();
}

}  // namespace tqcv::tool
