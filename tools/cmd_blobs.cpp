// tqcv blobs: labels the blobs of grey images, filters them and writes what was asked.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc/imgproc_c.h>

#include "blob_html.hpp"
#include "blob_options.hpp"
#include "blob_selection.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "features.hpp"
#include "grey_image.hpp"
#include "json_text.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "overlay.hpp"
#include "paths.hpp"
#include "runner.hpp"

namespace tqcv::tool {

namespace {

// Shared by the analysis and the output side. analyse() only takes a formatted line from it and
// stores that in the image's notes, while emit() does the printing, so messages come out with the
// image they belong to.
const Reporter kReport("blobs");

// Text is handed to its sink in pieces of about this size while blobs are measured.
constexpr std::size_t kChunk = 1 << 16;

// Everything decided from the command line before any image is read.
struct Plan {
    // Applied one after another in this order, each to the blobs the one before it kept, so a blob
    // has to meet all of them.
    std::vector<FilterSpec> filters;
    std::optional<WhereExpression> where;
    // A feature index below 0 means that no order was asked for; analyse() then leaves the blobs
    // in their labelling order.
    SortSpec sort;
    // 0 stands for no limit, which is why the option itself accepts positive numbers only.
    unsigned top = 0;
    std::vector<int> columns;  // indices into features(): the CSV, JSON and table columns
    Threshold threshold;
    PixelSize pixelSize;
    // Each list is either empty, when the output was not asked for, or holds one path per input
    // image, so that analyse() can index it with the image's own index.
    std::vector<std::string> reportPaths, overlayPaths, outlinePaths, labelPaths;
    std::vector<std::string> colourLabelPaths;
    bool reportToStdout = false;
    bool table = false;
    bool html = false;
    bool filtered = false;  // blobs were left out after labelling
    unsigned long long maxPixels = 0;
};

// The pictures written per image: PNG files, never stdout.
struct Picture {
    // Refers to the string inside the options, so a Picture must not outlive the BlobsOptions it
    // was made from. makePlan() uses its array locally and copies the expanded paths into the
    // plan.
    const std::string& path;
    const char* option;
    const char* what;
    // Points to the Plan list that receives the expanded paths, which lets one loop fill and check
    // all four kinds of picture.
    std::vector<std::string> Plan::*paths;
};

// Turns the option strings into parsed values and settles every output path. It runs before any
// image is loaded, so a bad expression or an unusable path ends the run before work is spent or a
// result is written.
Plan makePlan(const BlobsOptions& o) {
    Plan plan;
    for (const std::string& f : o.filters) plan.filters.push_back(parseFilter(f));
    if (!o.where.empty()) plan.where = WhereExpression::parse(o.where);
    if (!o.sort.empty()) plan.sort = parseSort(o.sort);
    plan.top = o.top;
    if (o.features.empty()) {
        // Without --features every measure is a column: the indices 0, 1, 2 and so on up to the
        // last feature, in the order of features().
        plan.columns.resize(features().size());
        std::iota(plan.columns.begin(), plan.columns.end(), 0);
    } else {
        plan.columns = parseFeatureColumns(o.features);
    }
    if (!o.threshold.empty()) plan.threshold = parseThresholdOption(o.threshold, o.invert);
    if (!o.pixelSize.empty()) plan.pixelSize = parsePixelSize(o.pixelSize);
    plan.maxPixels = pixelLimit(o.maxPixels);
    int toStdout = 0;
    // Each comparison adds 0 or 1. With --csv - and --json - the sum is 2 and the run is refused,
    // because two formats mixed on one stream could not be told apart by a reader.
    for (const std::string* p : {&o.csv, &o.json, &o.report, &o.summary}) toStdout += *p == "-";
    if (o.html == "-") throw UsageError("--html writes a file: give its name, such as report.html");
    if (toStdout > 1)
        throw UsageError(
            "only one of --csv -, --json -, --report - and --summary - can write to stdout");
    const Picture pictures[] = {
        {o.overlay, "--overlay", "overlay", &Plan::overlayPaths},
        {o.outlines, "--outlines", "outline picture", &Plan::outlinePaths},
        {o.labels, "--labels", "label image", &Plan::labelPaths},
        {o.labelsColour, "--labels-colour", "coloured label image", &Plan::colourLabelPaths},
    };
    for (const Picture& p : pictures) checkPngPath(p.path, p.option, p.what);
    // An empty path means that the option was not given and "-" means stdout, so neither is tested
    // as a file. These four outputs hold all images in one file and need no expansion per image.
    for (const auto& [path, option] :
         {std::pair{&o.csv, "--csv"}, std::pair{&o.json, "--json"},
          std::pair{&o.summary, "--summary"}, std::pair{&o.html, "--html"}})
        if (!path->empty() && *path != "-") checkWritable(*path, option);
    // A report to stdout has no path to expand. Its reportPaths stay empty, and analyse() keeps
    // the text in memory until the image's turn comes.
    plan.reportToStdout = o.report == "-";
    if (!plan.reportToStdout) plan.reportPaths = perImagePaths(o.report, "--report", o.images);
    for (const std::string& p : plan.reportPaths) checkWritable(p, "--report");
    // The name given by the user is expanded to one path per image first, and the writability test
    // then runs on the expanded names, as those are the files that will be created.
    for (const Picture& p : pictures) {
        plan.*p.paths = perImagePaths(p.path, p.option, o.images);
        for (const std::string& path : plan.*p.paths) checkWritable(path, p.option);
    }

    // Collects every input and output before the single check(), so that they can be compared with
    // one another. It has to follow the expansion above, since a clash may appear only in the
    // names made for the single images.
    FileSet files;
    for (const std::string& image : o.images) files.addInput(image, "the input image");
    if (!o.mask.empty()) files.addInput(o.mask, "the --mask file");
    files.addOutput(o.csv, "--csv");
    files.addOutput(o.json, "--json");
    files.addOutput(o.summary, "--summary");
    files.addOutput(o.html, "--html");
    for (const std::string& p : plan.reportPaths) files.addOutput(p, "--report");
    for (const Picture& p : pictures)
        for (const std::string& path : plan.*p.paths) files.addOutput(path, p.option);
    files.check();

    // The table is the fallback for a run that asks for nothing else: one output option of any
    // kind, even one that writes to a file, turns it off, and so does --quiet.
    plan.table = !o.quiet && o.report.empty() && o.csv.empty() && o.json.empty() &&
                 o.overlay.empty() && o.outlines.empty() && o.labels.empty() &&
                 o.labelsColour.empty() && o.summary.empty() && o.html.empty();
    plan.html = !o.html.empty();
    // Only steps that can remove blobs count here. Sorting alone leaves the number unchanged, so
    // the summary then says "10 blobs" rather than "10 blobs kept of 10 labelled".
    plan.filtered = !plan.filters.empty() || o.excludeEdges || plan.where || plan.top > 0;
    return plan;
}

// A worker's own copy of the mask, so that no image is shared between threads.
struct Worker {
    CIplImage mask;
};

// One image after labelling and filtering, held until its turn to be written out.
struct Analysis {
    BlobsResult summary;
    // Collected here rather than printed at once, because images are analysed by several workers
    // and their lines would otherwise mix.
    std::string notes;  // lines for stderr
    // Kept after labelling because writeBlobs() still needs the grey image for the measures; it
    // has to live as long as the blobs are being measured.
    std::unique_ptr<GreyImage> grey;
    std::unique_ptr<CBlobResult> blobs;
    std::string report;         // for --report -
    BlobPagePictures pictures;  // for --html
};

// The kept blobs' pixel areas, their mean and their share of the pixels that could be blobs'.
void summarise(CBlobResult& blobs, IplImage* mask, const PixelSize& pixelSize, BlobsResult& r) {
    // Expects r.width, r.height and r.kept to be set already. The sum stays in whole pixels, and
    // only the two areas are converted to the chosen unit afterwards.
    double pixels = 0;
    CBlobGetPixelCount count;
    for (int b = 0; b < blobs.GetNumBlobs(); ++b) pixels += count(*blobs.GetBlob(b));
    // With a mask, only its pixels that are not 0 could belong to a blob, so they form the
    // denominator. Without one it is the whole image, multiplied as doubles so that a large width
    // and height cannot overflow an int.
    const double available =
        mask ? cvCountNonZero(mask) : static_cast<double>(r.width) * static_cast<double>(r.height);
    // With a pixel side of 0.5 the factor is 0.25, so 200 kept pixels in 4 blobs give a total of
    // 50 and a mean of 12.5. The area fraction below divides pixels by pixels and needs no factor.
    r.totalArea = pixels * pixelSize.scale(2);
    // An image with no kept blob reports a mean of 0 instead of dividing by zero; the fraction
    // guards against an all-zero mask in the same way.
    r.meanArea = r.kept > 0 ? r.totalArea / r.kept : 0.0;
    r.areaFraction = available > 0 ? pixels / available : 0.0;
}

// Runs on a worker thread and touches only that worker's mask and this image's Analysis. The order
// is fixed: load, threshold, label, drop edge blobs, filter, sort and cut, then sum up and write
// the per-image files. Errors leave as exceptions, which runBlobs() turns into this image's error
// entry.
void analyse(const BlobsOptions& o, const Plan& plan, Worker& worker, std::size_t index,
             Analysis& a) {
    const std::string& path = o.images[index];
    a.grey =
        std::make_unique<GreyImage>(loadGreyKeepingDepth(path, inQuotes(path), plan.maxPixels));
    IplImage* grey = a.grey->image();
    if (!a.grey->conversion.empty())
        a.notes += kReport.noteLine(inQuotes(path) + ": " + a.grey->conversion);
    a.summary.width = grey->width;
    a.summary.height = grey->height;
    IplImage* mask = worker.mask.GetPtr();
    // The mask is applied pixel by pixel, so it must match each image exactly. One mask serves the
    // whole batch, and an image of another size fails alone without stopping the others.
    if (mask && (mask->width != grey->width || mask->height != grey->height))
        throw ToolError("--mask '" + o.mask + "' is " + std::to_string(mask->width) + "x" +
                        std::to_string(mask->height) + " but '" + path + "' is " +
                        std::to_string(grey->width) + "x" + std::to_string(grey->height));
    // Declared outside the block below because source may point into it, and labelling reads
    // source after that block has ended.
    CIplImage binary;
    // An 8-bit image without a threshold is labelled directly against the background grey. A
    // deeper one always takes this branch, since the labelling background is a single byte. In the
    // message, depth & 255 removes the sign flag of the IPL depth codes, so IPL_DEPTH_16S would
    // print as 16.
    if (plan.threshold.kind != Threshold::kNone || grey->depth != IPL_DEPTH_8U) {
        // Deeper images are thresholded in their own units; without a threshold, their pixels
        // that are not 0 are the foreground.
        if (grey->depth != IPL_DEPTH_8U && o.background != 0)
            throw ToolError(inQuotes(path) + " is a " + std::to_string(grey->depth & 255) +
                            "-bit image: --background applies to 8-bit images; give its levels "
                            "with --threshold");
        const Thresholded t = applyThresholdOption(grey, plan.threshold, o.threshold);
        binary.Set(t.image);
        // Kept for the summary outputs, which treat a level below 0 as no level to report.
        a.summary.threshold = t.level;
    }
    IplImage* source = binary.HasImage() ? binary() : grey;

    LabelOptions joining;
    joining.connectivity = o.connectivity;
    joining.fillHoles = o.fillHoles;
    joining.split = o.split;
    a.blobs = std::make_unique<CBlobResult>(source, mask, static_cast<unsigned char>(o.background),
                                            joining);
    // Counted before anything is removed, so that the outputs can give the number labelled beside
    // the number kept.
    a.summary.labelled = a.blobs->GetNumBlobs();
    if (o.excludeEdges) {
        // A blob that touches the image's border, or the mask's, is cut off: it goes.
        CBlobGetTouchesBorder touches(mask, true, true);
        a.blobs->Filter(*a.blobs, FilterExclude, &touches, ConditionEqual, 1.0);
    }
    // Each pass filters the set in place, so conditions combine as "and": area>10 followed by
    // area<50 keeps the areas between them. The operator is made anew for each image because it is
    // given that image's grey values.
    for (const FilterSpec& f : plan.filters) {
        std::unique_ptr<COperadorBlob> op = makeOperator(f.feature, grey);
        a.blobs->Filter(*a.blobs, FilterInclude, op.get(), f.condition, f.low, f.high);
    }
    if (plan.where) keepWhere(*a.blobs, *plan.where, grey);
    // Comes after all filters, so --top 5 means the first five of the blobs that passed, not five
    // labelled blobs of which some are then dropped. Without --sort, the first ones in the current
    // order are taken.
    if (plan.sort.feature >= 0 || plan.top > 0)
        a.blobs = sortAndTop(std::move(a.blobs), plan.sort, plan.top, grey);
    // Set only now that the set is final. The summary, the writers' row loop and the JSON count
    // all rely on it being equal to the number of blobs held.
    a.summary.kept = a.blobs->GetNumBlobs();
    summarise(*a.blobs, mask, plan.pixelSize, a.summary);

    // The label map behind the pictures and the page, made once for all that need it.
    cv::Mat labels;
    // Stays an empty matrix when nothing below needs it. The coloured label image is missing from
    // the condition because its writer works from the blobs and the image size, not from this map.
    if (plan.html || !plan.overlayPaths.empty() || !plan.outlinePaths.empty() ||
        !plan.labelPaths.empty())
        labels = blobLabelMap(cvGetSize(grey), *a.blobs);
    if (plan.html) a.pictures = blobPagePictures(grey, labels);
    if (plan.reportToStdout) a.report = blobReportText(*a.blobs);
    // Written from the worker thread at once, not held for the image's turn, which works because
    // each image has its own path. A name enters written only after its write call has returned,
    // so a write that throws is not listed.
    if (!plan.reportPaths.empty()) {
        const std::string& name = plan.reportPaths[index];
        writeWholeFile(name, "--report", blobReportText(*a.blobs));
        a.summary.written.push_back(name);
    }
    if (!plan.overlayPaths.empty()) {
        const std::string& name = plan.overlayPaths[index];
        writeOverlay(name, grey, *a.blobs, labels);
        a.summary.written.push_back(name);
    }
    if (!plan.outlinePaths.empty()) {
        const std::string& name = plan.outlinePaths[index];
        writeOutlines(name, grey, *a.blobs, labels);
        a.summary.written.push_back(name);
    }
    if (!plan.labelPaths.empty()) {
        const std::string& name = plan.labelPaths[index];
        writeLabels(name, labels, a.blobs->GetNumBlobs());
        a.summary.written.push_back(name);
    }
    // If this or any earlier write throws, the whole image becomes an error entry, although files
    // already written stay where they are and their names remain in written.
    if (!plan.colourLabelPaths.empty()) {
        const std::string& name = plan.colourLabelPaths[index];
        writeColourLabels(name, cvGetSize(grey), *a.blobs);
        a.summary.written.push_back(name);
    }
}

// The columns follow the plan's order, the same order in which writeBlobs() fills the values.
// Asking for area and mean gives "image,index,area,mean".
std::string csvHeader(const std::vector<int>& columns) {
    std::string line = "image,index";
    for (int c : columns) line += std::string(",") + features()[static_cast<std::size_t>(c)].name;
    return line + "\n";
}

// The unit of an area: px² without --pixel-size, else the given unit squared.
std::string areaUnit(const PixelSize& size) { return size.unitTo(2); }

// What was kept of an image, of what, and the kept blobs' areas.
std::string imageSummary(const BlobsResult& r, bool filtered, const PixelSize& size) {
    std::string text = std::to_string(r.kept) + (r.kept == 1 ? " blob" : " blobs");
    // Both numbers are given only when a step could have removed blobs: "3 blobs kept of 10
    // labelled" against plain "10 blobs".
    if (filtered) text += " kept of " + std::to_string(r.labelled) + " labelled";
    text += " (" + std::to_string(r.width) + "x" + std::to_string(r.height);
    if (r.threshold >= 0) text += ", Otsu threshold " + formatNumber(r.threshold);
    text += "), pixel area " + formatNumber(r.totalArea) + " " + areaUnit(size) + ", mean " +
            formatFixed(r.meanArea, 2) + " " + areaUnit(size) + ", area fraction " +
            formatFixed(r.areaFraction, 4);
    return text;
}

// The per-image summary line of the stdout table.
std::string tableHeading(const BlobsResult& r, bool filtered, const PixelSize& size) {
    return r.image + ": " + imageSummary(r, filtered, size) + "\n";
}

std::string summaryCsvHeader() {
    // These ten names have to stay in step with the order of the fields in summaryCsvRow(). The
    // count column holds the kept blobs, not the labelled ones.
    return "image,width,height,labelled,count,pixel_area,mean_pixel_area,area_fraction,threshold,"
           "unit\n";
}

std::string summaryCsvRow(const BlobsResult& r, const PixelSize& size) {
    std::string row = csvField(r.image);
    // The integer counts are turned into doubles so that one loop can format them together with
    // the areas; a double holds every 32-bit int exactly.
    for (double v : {double(r.width), double(r.height), double(r.labelled), double(r.kept),
                     r.totalArea, r.meanArea, r.areaFraction})
        row += "," + formatNumber(v);
    // An image without a threshold level gets an empty field, not a missing one, so that the unit
    // stays in the tenth column.
    row += "," + (r.threshold >= 0 ? formatNumber(r.threshold) : std::string());
    return row + "," + csvField(size.unit) + "\n";
}

// The per-blob values of one image as one output format writes them: begun with the image's
// summary, one row per kept blob (values in the measure table's column order), ended when the
// blobs are done. Text is handed on in chunks, so a large image's rows are never held whole.
class BlobWriter {
public:
    virtual ~BlobWriter() = default;
    // The calls come as one begin(), then row() for blobs 0, 1, 2 and so on, then one end(), per
    // image. The result is already complete at begin(), so a writer may rely on r.kept there.
    virtual void begin(const BlobsResult& r) = 0;
    virtual void row(int blob, const std::vector<double>& values) = 0;
    // Takes the result by non-const reference because a writer may put something into it, as
    // TableWriter does with the table's text.
    virtual void end(BlobsResult& r) = 0;
};

// --csv: one line per blob, the image's name and the blob's index first.
class CsvWriter : public BlobWriter {
public:
    explicit CsvWriter(OutputStream& out) : m_out(out) {}
    // The name is escaped once per image and reused for each row, as it is repeated on every line
    // of the file.
    void begin(const BlobsResult& r) override { m_image = csvField(r.image); }
    void row(int blob, const std::vector<double>& values) override {
        m_text += m_image + "," + std::to_string(blob);
        for (double v : values) m_text += "," + formatNumber(v);
        m_text += "\n";
        // The comma joins both calls under the one if, so the text is cleared only when it has
        // been written. The size is tested after a whole row was added, so a piece can exceed
        // kChunk by up to a row.
        if (m_text.size() > kChunk) m_out.write(m_text), m_text.clear();
    }
    // Hands on what is left below the chunk size; without it the last rows of an image would be
    // missing from the file.
    void end(BlobsResult&) override { m_out.write(m_text), m_text.clear(); }

private:
    OutputStream& m_out;
    std::string m_image, m_text;
};

// --json: one object per image, its blobs an array inside it; the file is one array.
class JsonWriter : public BlobWriter {
public:
    JsonWriter(OutputStream& out, const PixelSize& size) : m_out(out), m_size(size) {}
    // Builds the text before each value once per image instead of once per blob. A column named
    // area becomes ', "area": ', with the comma in front because every row already starts with its
    // index.
    void setColumns(const std::vector<FeatureColumn>& columns) {
        m_keys.clear();
        for (const FeatureColumn& c : columns) m_keys.push_back(", \"" + c.name + "\": ");
    }
    void begin(const BlobsResult& r) override {
        JsonObject head;
        head.text("image", r.image)
            .integer("width", r.width)
            .integer("height", r.height)
            .integer("labelled", r.labelled);
        // The threshold, pixel size and unit keys are left out when they do not apply, so a reader
        // has to treat them as optional.
        if (r.threshold >= 0) head.number("threshold", r.threshold);
        if (m_size.given) head.number("pixel_size", m_size.value).text("unit", m_size.unit);
        head.integer("count", r.kept)
            .number("pixel_area", r.totalArea)
            .number("mean_pixel_area", r.meanArea)
            .number("area_fraction", r.areaFraction);
        m_text = separator() + head.str();
        // head.str() ends with the object's closing brace. Removing it leaves the object open for
        // the blobs array, and end() writes the brace back after the last row.
        m_text.pop_back();  // the blobs follow inside the object
        m_text += ", \"blobs\": [";
    }
    void row(int blob, const std::vector<double>& values) override {
        // Blob 0 gets no comma before it and all later ones do, which relies on the rows being
        // numbered from 0 without gaps. A row with one measure reads {"index": 0, "area": 12}.
        m_text += std::string(blob ? ",\n    " : "\n    ") + "{\"index\": " + std::to_string(blob);
        for (std::size_t f = 0; f < values.size(); ++f) m_text += m_keys[f] + jsonNumber(values[f]);
        m_text += "}";
        if (m_text.size() > kChunk) m_out.write(m_text), m_text.clear();
    }
    void end(BlobsResult& r) override {
        // With rows, the closing bracket goes on a line of its own; without any it follows
        // directly, giving "blobs": []. The brace after it ends the object that begin() left open.
        m_out.write(m_text + (r.kept ? "\n  ]}" : "]}"));
        m_text.clear();
    }
    // The entry of an image that failed: its name and the error.
    void failure(const BlobsResult& r) {
        // Goes through the same separator() as a successful image, so failed and good entries can
        // follow each other in any order and the array stays valid.
        m_out.write(separator() + JsonObject().text("image", r.image).text("error", r.error).str());
    }
    void open() { m_out.write("["); }
    // If no entry was written, m_first is still true and the file becomes [] on one line.
    void finish() { m_out.write(m_first ? "]\n" : "\n]\n"); }

private:
    // Returns what stands before the next entry and remembers that one has been started. Each call
    // changes the state, so it has to be called exactly once per entry.
    std::string separator() {
        const char* text = m_first ? "\n  " : ",\n  ";
        m_first = false;
        return text;
    }

    OutputStream& m_out;
    const PixelSize& m_size;
    std::vector<std::string> m_keys;
    std::string m_text;
    bool m_first = true;
};

// The stdout table's columns without --features; with it, the features asked for.
const char* const kTableColumns[] = {"area", "perimeter", "x_center", "y_center", "mean", "stddev"};

// The short table on stdout when no output is asked for: a summary line per image and a few
// columns per blob. With keepTables the text is also kept in the image's result.
class TableWriter : public BlobWriter {
public:
    TableWriter(bool print, bool keep, bool filtered, const PixelSize& size,
                const std::vector<int>& columns, bool chosen)
        : m_print(print), m_keep(keep), m_filtered(filtered), m_size(size) {
        // Positions in the row of values, which holds the plan's columns in order.
        for (std::size_t k = 0; k < columns.size(); ++k) {
            // Only the pointer is stored in m_names, so the names in the feature table have to
            // stay in place for as long as this writer exists.
            const char* name = features()[static_cast<std::size_t>(columns[k])].name;
            const bool shown = chosen || std::find_if(std::begin(kTableColumns),
                                                      std::end(kTableColumns), [&](const char* c) {
                                                          return std::string(c) == name;
                                                      }) != std::end(kTableColumns);
            if (!shown) continue;
            // What is stored is the position in the row of values, not the feature's index. If the
            // plan's columns are features 7 and 3 and both are shown, the positions are 0 and 1.
            m_columns.push_back(k);
            m_names.push_back(name);
        }
    }
    void begin(const BlobsResult& r) override {
        m_text = tableHeading(r, m_filtered, m_size);
        // An image without blobs gets its summary line alone, with no column heading over an empty
        // table.
        if (r.kept == 0) return;
        m_text += padLeft("blob", 6);
        for (std::size_t k = 0; k < m_names.size(); ++k) m_text += padLeft(m_names[k], width(k));
        m_text += "\n";
    }
    void row(int blob, const std::vector<double>& values) override {
        m_text += padLeft(std::to_string(blob), 6);
        for (std::size_t k = 0; k < m_columns.size(); ++k)
            m_text += padLeft(formatFixed(values[m_columns[k]], 2), width(k));
        m_text += "\n";
        // Text is passed on early only when it is printed. When it is merely kept for the result,
        // it has to stay whole until end().
        if (m_print && m_text.size() > kChunk) print();
    }
    void end(BlobsResult& r) override {
        if (m_print) print();
        if (m_keep) r.table = m_text;
    }
    bool stdoutFailed() const { return m_stdoutFailed; }

private:
    // Columns are 11 wide, or a space wider than a longer name.
    std::size_t width(std::size_t k) const {
        // A name of 8 letters still gets 11 places, and one of 13 letters gets 14, so neighbouring
        // headings never run together. The heading and the rows both call this, which keeps them
        // aligned.
        return std::max<std::size_t>(11, std::strlen(m_names[k]) + 1);
    }

    void print() {
        // The failure is remembered for Sinks to report, and the text is dropped either way, so a
        // closed stdout does not make the buffer grow for the rest of the run.
        if (!printOut(m_text)) m_stdoutFailed = true;
        m_text.clear();
    }

    const bool m_print, m_keep, m_filtered;
    const PixelSize& m_size;
    std::vector<std::size_t> m_columns;
    std::vector<const char*> m_names;
    std::string m_text;
    bool m_stdoutFailed = false;
};

// --html: each image's blobs into its data element of the report page.
class HtmlWriter : public BlobWriter {
public:
    explicit HtmlWriter(BlobPage& page) : m_page(page) {}
    // What begin() needs besides the image's result, set before each image.
    void setImage(std::string summary, const std::vector<FeatureColumn>& columns,
                  const BlobPagePictures& pictures) {
        // The columns and pictures are kept as pointers to the caller's objects, which therefore
        // have to exist until begin() has used them. The summary is taken over by value.
        m_summary = std::move(summary);
        m_columns = &columns;
        m_pictures = &pictures;
    }
    void begin(const BlobsResult& r) override {
        m_page.begin(r, m_summary, *m_columns, *m_pictures);
    }
    void row(int blob, const std::vector<double>& values) override { m_page.row(blob, values); }
    void end(BlobsResult& r) override { m_page.end(r); }

private:
    BlobPage& m_page;
    std::string m_summary;
    const std::vector<FeatureColumn>* m_columns = nullptr;
    const BlobPagePictures* m_pictures = nullptr;
};

// The lines of the report page that say how the blobs were chosen, from the options given.
std::vector<std::string> runSettings(const BlobsOptions& o) {
    std::vector<std::string> lines;
    // One of the two is named, never both: a given threshold decides what is foreground, and only
    // without it does the background grey apply.
    if (!o.threshold.empty())
        lines.push_back("threshold " + o.threshold + (o.invert ? ", inverted" : ""));
    else
        lines.push_back("background grey " + std::to_string(o.background));
    if (!o.mask.empty()) lines.push_back("mask " + o.mask);
    // Builds one line from three options, such as "8-connected, holes filled, touching split".
    lines.push_back(std::to_string(o.connectivity) + "-connected" +
                    (o.fillHoles ? ", holes filled" : "") + (o.split ? ", touching split" : ""));
    if (o.excludeEdges) lines.push_back("blobs touching the border left out");
    // Listed in the order in which they are applied, which is also the order on the command line.
    for (const std::string& f : o.filters) lines.push_back("filter " + f);
    if (!o.where.empty()) lines.push_back("where " + o.where);
    if (!o.sort.empty()) lines.push_back("sorted by " + o.sort);
    if (o.top > 0) lines.push_back("first " + std::to_string(o.top) + " kept");
    if (!o.pixelSize.empty()) lines.push_back("pixel size " + o.pixelSize);
    return lines;
}

// The outputs every image's blobs are streamed to, and what went wrong with them.
class Sinks {
public:
    Sinks(const BlobsOptions& o, const Plan& plan)
        : m_plan(plan),
          m_csv(o.csv, "--csv"),
          m_json(o.json, "--json"),
          m_summary(o.summary, "--summary"),
          m_html(o.html, "--html"),
          m_csvWriter(m_csv),
          m_jsonWriter(m_json, plan.pixelSize),
          m_tableWriter(plan.table, o.keepTables, plan.filtered, plan.pixelSize, plan.columns,
                        !o.features.empty()),
          m_page(m_html, plan.pixelSize, runSettings(o)),
          m_htmlWriter(m_page) {
        // Only the outputs asked for join the list, so writeBlobs() needs no test per blob. The
        // pointers lead to members of this same object, so a Sinks must not be copied or moved.
        if (m_csv.active()) m_writers.push_back(&m_csvWriter);
        if (m_json.active()) m_writers.push_back(&m_jsonWriter);
        if (m_html.active()) m_writers.push_back(&m_htmlWriter);
        // The table writer also joins when its text is only wanted in the results; its print flag
        // then keeps it off stdout.
        if (plan.table || o.keepTables) m_writers.push_back(&m_tableWriter);
    }

    // Starts the files; false with the error printed when one cannot be made.
    bool open() {
        // Stops at the first file that cannot be made, before any image is analysed.
        for (OutputStream* s : streams())
            if (!s->open()) {
                kReport.error(s->error());
                return false;
            }
        // These three are written without asking whether the output is active, so
        // OutputStream::write() has to accept calls on a stream that was not asked for.
        m_csv.write(csvHeader(m_plan.columns));
        m_jsonWriter.open();
        m_summary.write(summaryCsvHeader());
        if (m_html.active()) m_page.open();
        return true;
    }

    // Writes one image's results in every form asked for; true when the image failed.
    bool emit(Analysis& a) {
        BlobsResult& r = a.summary;
        // The notes come first, for failed images too, since a note about how the image was read
        // may help to explain the error that follows.
        printErr(a.notes);
        // A failed image gets an entry in the JSON and on the page, but no row in either CSV file.
        // Its blobs and grey image are gone by now, so nothing after this block may run for it.
        if (!r.error.empty()) {
            kReport.error(r.error);
            if (m_json.active()) m_jsonWriter.failure(r);
            if (m_html.active()) m_page.failure(r);
            return true;
        }
        m_summary.write(summaryCsvRow(r, m_plan.pixelSize));
        writeBlobs(a);
        // Printed only after the blobs have gone to the writers. The condition tests the flag
        // first, so printOut() is not called at all unless the report goes to stdout.
        if (m_plan.reportToStdout && !printOut(a.report)) m_stdoutFailed = true;
        return reportFailures(r.image);
    }

    // Puts the files in place; false (with the error printed) when any output failed.
    bool finish() {
        // The closing text has to be written before the streams are finished below, or the JSON
        // array and the page would be left incomplete.
        m_jsonWriter.finish();
        if (m_html.active()) m_page.finish();
        bool ok = !stdoutFailed();
        // Every stream is finished even after one has failed, so one bad output does not cost the
        // others. A failure already reported with an image's name still makes the result false but
        // is not printed again.
        for (OutputStream* s : streams()) {
            if (s->finish()) continue;
            ok = false;
            if (!m_reported[indexOf(s)]) kReport.error(s->error());
        }
        return ok;
    }

private:
    // Each kept blob's values are measured once, in the pixel size's units, handed to every
    // writer and dropped.
    void writeBlobs(Analysis& a) {
        BlobsResult& r = a.summary;
        MeasureTable table;
        std::string error;
        std::vector<FeatureColumn> chosen;
        // Rebuilt for each image because the measures are given a pointer to that image's grey
        // values; a table kept from the image before would point to data already freed.
        for (int c : m_plan.columns) {
            FeatureColumn column;
            column.feature = &features()[static_cast<std::size_t>(c)];
            column.arguments = defaultArguments(*column.feature);
            column.arguments.grey = a.grey->image();
            chosen.push_back(column);
        }
        const bool ready = table.setColumns(chosen, &error);
        CV_Assert(ready);  // the offered features of a grey image are always measurable
        const std::vector<FeatureColumn>& columns = table.columns();
        std::vector<double> values(columns.size()), scales(columns.size());
        // The power is 2 for an area and 1 for a length, so with a pixel side of 0.5 an area of 40
        // becomes 10 and a length of 40 becomes 20. A measure of power 0 keeps its value.
        for (std::size_t f = 0; f < columns.size(); ++f)
            scales[f] = m_plan.pixelSize.scale(columns[f].feature->lengthPower);
        // Both writers need the columns as the table holds them, so this comes after setColumns()
        // and before begin(). The reference stays valid because table lives to the end of this
        // function.
        m_jsonWriter.setColumns(columns);
        m_htmlWriter.setImage(imageSummary(r, m_plan.filtered, m_plan.pixelSize), columns,
                              a.pictures);
        for (BlobWriter* w : m_writers) w->begin(r);
        for (int b = 0; b < r.kept; ++b) {
            // Overwrites the row for each blob, so the scaling below starts from fresh pixel
            // values and does not build up from blob to blob. The vector is sized once and reused
            // for the whole image.
            table.measureRow(*a.blobs->GetBlob(b), values.data());
            for (std::size_t f = 0; f < values.size(); ++f) values[f] *= scales[f];
            for (BlobWriter* w : m_writers) w->row(b, values);
        }
        for (BlobWriter* w : m_writers) w->end(r);
    }

    // Says each output's first failure once, naming the image it happened at; true when one
    // was new.
    bool reportFailures(const std::string& image) {
        bool failed = false;
        // A stream that has failed stays failed, so without the flags each later image would
        // repeat the message. Only the image at which a failure first shows is counted as failed
        // because of it.
        for (OutputStream* s : streams())
            if (s->failed() && !m_reported[indexOf(s)]) {
                kReport.error(inQuotes(image) + ": " + s->error());
                m_reported[indexOf(s)] = true;
                failed = true;
            }
        if (stdoutFailed() && !m_stdoutReported) {
            kReport.error(inQuotes(image) + ": " + stdoutError());
            m_stdoutReported = true;
            failed = true;
        }
        return failed;
    }

    // Stdout is written from two places, the report in emit() and the table writer, so both have
    // to be asked.
    bool stdoutFailed() const { return m_stdoutFailed || m_tableWriter.stdoutFailed(); }
    std::array<OutputStream*, 4> streams() { return {&m_csv, &m_json, &m_summary, &m_html}; }
    // The numbers are positions in m_reported and have to match the order in streams(); a fifth
    // output would need changes here, there and in the array's size.
    std::size_t indexOf(const OutputStream* s) const {
        return s == &m_csv ? 0 : s == &m_json ? 1 : s == &m_summary ? 2 : 3;
    }

    const Plan& m_plan;
    // Members are initialised in the order of declaration. The streams have to stay ahead of the
    // writers and the page, which take references to them.
    OutputStream m_csv, m_json, m_summary, m_html;
    CsvWriter m_csvWriter;
    JsonWriter m_jsonWriter;
    TableWriter m_tableWriter;
    BlobPage m_page;
    HtmlWriter m_htmlWriter;
    std::vector<BlobWriter*> m_writers;
    bool m_reported[4] = {false, false, false, false};
    bool m_stdoutFailed = false, m_stdoutReported = false;
};

// The options that name what a run writes: reports, tables, pictures and the page.
void addOutputOptions(CLI::App& cmd, BlobsOptions& o) {
    // CLI11 keeps references to these fields and fills them during parsing, so the options object
    // has to outlive the command. addBlobsCommand() sees to that with its shared pointer.
    cmd.add_option("--report", o.report,
                   "Write the library's blob report to FILE, or - for stdout");
    cmd.add_option("--csv", o.csv, "Write one row per blob to FILE, or - for stdout");
    cmd.add_option("--json", o.json, "Write the blobs as JSON to FILE, or - for stdout");
    cmd.add_option("--overlay", o.overlay, "Write a PNG with the blobs coloured and numbered");
    cmd.add_option("--outlines", o.outlines,
                   "Write a PNG with each blob's boundaries drawn in its colour on the image");
    cmd.add_option("--labels", o.labels,
                   "Write a 16-bit PNG label image: 0 background, n + 1 on the pixels of blob n");
    cmd.add_option("--labels-colour", o.labelsColour,
                   "Write the label image as a colour PNG to look at: black background, each "
                   "blob's pixels in its own colour (the overlay's)");
    cmd.add_option("--html", o.html,
                   "Write one self-contained HTML page of every image: the picture with the "
                   "blobs' outlines and ids, a sortable, filterable table of their measures, "
                   "histograms, a scatter plot and, for a batch, an index of the images");
    cmd.add_option(
        "--summary", o.summary,
        "Write one CSV row per image (count, pixel area, mean pixel area, area fraction) "
        "to FILE, or - for stdout");
}

}  // namespace

int runBlobs(const BlobsOptions& o, std::vector<BlobsResult>* resultsOut) {
    applyThreads(o.threads);
    // Throws on a usage error before the mask or an image is read. The sinks below refer to this
    // plan, so it has to be declared before them and outlive them.
    const Plan plan = makePlan(o);
    CIplImage mask;
    // The mask is read once for the whole run and copied to each worker later. Its size is not
    // checked here because it can only be compared with an image, which analyse() does.
    if (!o.mask.empty()) {
        GreyImage loaded = loadGrey(o.mask, "--mask " + inQuotes(o.mask), plan.maxPixels);
        if (!loaded.conversion.empty())
            kReport.note("--mask " + inQuotes(o.mask) + ": " + loaded.conversion);
        mask = loaded.image;
    }
    Sinks sinks(o, plan);
    // Returns before any image is analysed and leaves resultsOut as it was.
    if (!sinks.open()) return kExitFailed;

    std::vector<BlobsResult> summaries;
    // The three functions make a worker's state, analyse one image with it, and write one result
    // out. Only the last touches the sinks, so they need no locking as long as runOrdered calls it
    // for one image at a time.
    const bool anyFailed = runOrdered<Analysis, Worker>(
        o.images.size(), o.jobs, [&] { return Worker{mask}; },
        [&](Worker& worker, std::size_t i) {
            Analysis a;
            a.summary.image = o.images[i];
            try {
                analyse(o, plan, worker, i, a);
            } catch (...) {
                // One image's failure, whatever its kind, is that image's error entry.
                a.summary.error = describeImageFailure(o.images[i]);
                // Frees the image data while the failed result waits for its turn. emit() looks at
                // the error first and does not touch either pointer for such an image.
                a.blobs.reset();
                a.grey.reset();
            }
            return a;
        },
        [&](std::size_t, Analysis& a) {
            const bool failed = sinks.emit(a) || !a.summary.error.empty();
            // Moved only after emit(), which reads the summary and lets the writers add to it.
            if (resultsOut) summaries.push_back(std::move(a.summary));
            a = Analysis();  // the blob set goes as soon as it is written out
            return failed;
        },
        "blobs");
    // Runs even when images failed, so the results of the good ones are still completed and put in
    // place.
    const bool written = sinks.finish();
    if (resultsOut) *resultsOut = std::move(summaries);
    // One failed image or one failed output is enough for the failing exit code, although
    // everything else has been written.
    return anyFailed || !written ? kExitFailed : kExitOk;
}

void addBlobsCommand(CLI::App& app) {
    // The options have to outlive this function, as parsing fills them later. The callback
    // captures both pointers by value and so keeps them alive for as long as the command has its
    // callback.
    auto o = std::make_shared<BlobsOptions>();
    auto list = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("blobs", "Label, filter and measure the blobs of images");
    cmd->add_option("images", o->images,
                    "Images to analyse, read as grey in their own depth (colour by the "
                    "decoder's grey)");
    // The range matters beyond the message: analyse() casts this value to unsigned char, and a
    // number outside 0 to 255 would wrap to another grey.
    cmd->add_option("--background", o->background, "Grey value that belongs to no blob (default 0)")
        ->check(CLI::Range(0, 255));
    // The option is kept in a variable because --invert refers to it: inverting makes no sense
    // without a threshold and is refused.
    auto* threshold =
        cmd->add_option("--threshold", o->threshold,
                        "Threshold the image first, in its own units (0..65535 for 16 bits): T "
                        "(pixels above T become 255, the others 0), LOW..HIGH (pixels from LOW "
                        "to HIGH become 255), or a method that chooses T as scikit-image's "
                        "threshold_<method>: otsu, li, yen, isodata, triangle, mean, minimum, "
                        "multiotsu[:CLASSES[:LEVEL]] (above level LEVEL, by default the top "
                        "one), or locally, pixel by pixel: local-mean:BLOCK[:OFFSET], "
                        "local-gaussian:BLOCK[:OFFSET], niblack[:WINDOW[:K]], "
                        "sauvola[:WINDOW[:K[:R]]]");
    cmd->add_flag("--invert", o->invert,
                  "With --threshold: foreground and background swapped (pixels at or below T, "
                  "or outside the band, become 255)")
        ->needs(threshold);
    cmd->add_option("--mask", o->mask, "Only pixels where this image is not 0 can be blobs");
    cmd->add_flag("--exclude-edges", o->excludeEdges,
                  "Leave out blobs that touch the image's border (with --mask: or the mask's)");
    cmd->add_option("--connectivity", o->connectivity,
                    "8 (default): a blob's pixels join with their eight neighbours and a hole's "
                    "with four; 4: a blob's with four and a hole's with eight (its chain codes "
                    "are then the even directions only)")
        ->check(CLI::IsMember({4, 8}));
    cmd->add_flag("--fill-holes", o->fillHoles,
                  "Measure each blob with its holes as its own pixels; blobs inside them become "
                  "part of it (ImageJ's include holes)");
    cmd->add_flag("--split", o->split,
                  "Cut touching particles apart before labelling (ImageJ's Binary > Watershed): "
                  "a watershed of the distance to the background from its maxima, one-pixel "
                  "cuts; a particle whose distance ridge dips by less than half a pixel stays "
                  "whole");
    cmd->add_option("--pixel-size", o->pixelSize,
                    "Size of a pixel's side, V[unit] such as 0.5um: lengths, coordinates and "
                    "areas in the outputs are scaled to it (filters stay in pixels)");
    // Taking no extra arguments makes each --filter consume exactly one value, so in "--filter
    // area>5 a.png" the file name remains an image. Several conditions need the option repeated.
    cmd->add_option("--filter", o->filters,
                    "Keep blobs whose FEATURE meets the condition, in the order given: "
                    "FEATURE>V, >=, <, <=, ==, !=, FEATURE=LOW..HIGH (inside) or "
                    "FEATURE!=LOW..HIGH (outside). Features: " +
                        featureNameList())
        ->allow_extra_args(false);
    cmd->add_option("--where", o->where,
                    "Keep blobs that meet an expression of conditions in --filter's form joined "
                    "by and, or, not and parentheses, such as 'pixel_count>=20 and "
                    "(circularity>0.8 or area<5)'; after the --filter conditions");
    cmd->add_option("--sort", o->sort,
                    "Order the kept blobs by FEATURE, ascending, or descending with FEATURE:desc "
                    "(NaN last; equal values keep their labelling order)");
    cmd->add_option("--top", o->top, "Keep the first N blobs after the filters and --sort")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--features", o->features,
                    "The CSV, JSON and table columns, in this order: FEATURE,FEATURE,... (default: "
                    "every feature)");
    addOutputOptions(*cmd, *o);
    addJobsOption(*cmd, o->jobs, "Images");
    addThreadsOption(*cmd, o->threads);
    addMaxPixelsOption(*cmd, o->maxPixels);
    // Accepts zero or one value, so the bare option is valid and leaves the string empty, which
    // the callback treats like text.
    cmd->add_option("--list-features", *list,
                    "Print the features and exit, as a plain list or with =markdown as the "
                    "table of docs/blob-measures.md")
        ->expected(0, 1);
    cmd->footer(
        "With several images, --report, --overlay, --outlines, --labels and --labels-colour put "
        "each image's "
        "name before the extension (or in place of {}). With no output option a summary line "
        "and a short table go to stdout.");
    cmd->callback([o, list, cmd] {
        // Tests whether the option was given, not its value, which is empty for the bare form. It
        // comes before the check for images, so the list can be printed without naming one.
        if (cmd->count("--list-features") > 0) {
            if (!list->empty() && *list != "text" && *list != "markdown")
                throw UsageError("--list-features '" + *list +
                                 "': the forms are text and markdown");
            if (!printOut(*list == "markdown" ? featureListMarkdown() : featureListText()))
                throw ToolError(stdoutError());
            return;
        }
        // Checked here instead of marking the argument as required, because --list-features has to
        // work with no image at all.
        if (o->images.empty()) throw UsageError("images: give at least one image to analyse");
        finishWith(runBlobs(*o));
    });
}

}  // namespace tqcv::tool
