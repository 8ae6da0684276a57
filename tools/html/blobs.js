// The blob report page: the index of the run's images and, for the image shown, its picture
// with outlines and ids, the measures of the blob under the pointer or picked, the table of
// every blob (sortable, filterable, its rows made only while in view) and two plots.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const run = JSON.parse($("tqcv-run").textContent);
  const pages = document.querySelectorAll("script.tqcv-image");
  const zooms = [0.125, 0.25, 0.5, 1, 2, 4, 8, 16];
  let view = null;  // the image shown: its data, pictures, blobs' extents and the page's state

  // ---- the filter: conditions as the tool's --where takes them --------------------------

  // Parses "area>100 and (circularity>=0.8 or not hole_count==0)", conditions FEATURE OP V
  // with OP one of < <= > >= == = != or ranges FEATURE=LOW..HIGH and FEATURE!=LOW..HIGH, into
  // a function of a blob; throws an Error saying what is wrong.
  function parseFilter(text, columnIndex) {
    const tokens = text.match(/\(|\)|[^\s()]+/g) || [];
    let at = 0;
    const peek = () => (at < tokens.length ? tokens[at].toLowerCase() : "");
    function primary() {
      if (peek() === "(") {
        at++;
        const inner = disjunction();
        if (peek() !== ")") throw new Error("a '(' is not closed");
        at++;
        return inner;
      }
      if (peek() === "not") { at++; const inner = primary(); return (b) => !inner(b); }
      if (at >= tokens.length) throw new Error("a condition is missing at the end");
      return condition(tokens[at++]);
    }
    function conjunction() {
      let left = primary();
      while (peek() === "and") { at++; const l = left, r = primary(); left = (b) => l(b) && r(b); }
      return left;
    }
    function disjunction() {
      let left = conjunction();
      while (peek() === "or") { at++; const l = left, r = conjunction(); left = (b) => l(b) || r(b); }
      return left;
    }
    function value(t, whole) {
      const v = /^[-+]?(inf|nan)$/i.test(t) ? tqcv.number(t.replace("+", "").toLowerCase()) : Number(t);
      if (t === "" || Number.isNaN(v) && !/nan/i.test(t)) throw new Error("'" + whole + "': '" + t + "' is not a number");
      return v;
    }
    function condition(t) {
      const m = /^([A-Za-z_][A-Za-z0-9_]*)(<=|>=|==|!=|=|<|>)(.*)$/.exec(t);
      if (!m) throw new Error("'" + t + "' is not a condition such as area>100");
      const c = columnIndex(m[1]);
      if (c < 0) throw new Error("'" + m[1] + "' is not a column of this table");
      const range = /^(.+)\.\.(.+)$/.exec(m[3]);
      if (range) {
        if (m[2] !== "=" && m[2] !== "!=") throw new Error("'" + t + "': a range takes = or !=");
        const lo = value(range[1], t), hi = value(range[2], t), inside = m[2] === "=";
        return (b) => { const v = view.value(c, b); return (v >= lo && v <= hi) === inside; };
      }
      const x = value(m[3], t);
      const op = { "<": (v) => v < x, "<=": (v) => v <= x, ">": (v) => v > x, ">=": (v) => v >= x,
                   "==": (v) => v === x, "=": (v) => v === x, "!=": (v) => v !== x }[m[2]];
      return (b) => op(view.value(c, b));
    }
    const test = disjunction();
    if (at < tokens.length) throw new Error("'" + tokens[at] + "' is not expected here");
    return test;
  }

  // ---- the run and its index ------------------------------------------------------------

  function showRun() {
    const images = run.images;
    const failed = images.filter((e) => e.error).length;
    const kept = images.reduce((n, e) => n + (e.kept || 0), 0);
    $("run-summary").textContent = images.length + (images.length === 1 ? " image" : " images") +
      (failed ? ", " + failed + " failed" : "") + ", " + kept + (kept === 1 ? " blob" : " blobs") + " kept";
    for (const s of run.settings) $("run-settings").appendChild(tqcv.element("li", s));
    const body = $("index").tBodies[0];
    images.forEach((e, i) => {
      const tr = document.createElement("tr");
      tr.dataset.image = String(i);
      if (e.error) tr.className = "failed";
      tr.appendChild(tqcv.element("td", e.name, "name"));
      if (e.error) {
        const td = tqcv.element("td", e.error, "name");
        td.colSpan = 5;
        tr.appendChild(td);
      } else {
        for (const t of [e.width + "x" + e.height, e.labelled, e.kept,
                         tqcv.format(e.pixel_area) + " " + run.area_unit, "ok"])
          tr.appendChild(tqcv.element("td", String(t)));
      }
      tr.addEventListener("click", () => showImage(i));
      body.appendChild(tr);
    });
    // One image that was analysed needs no index.
    $("index-section").hidden = images.length === 1 && !images[0].error;
    const first = images.findIndex((e) => !e.error);
    if (first >= 0) showImage(first);
    else document.body.dataset.ready = "none";
  }

  // ---- one image --------------------------------------------------------------------------

  function decode(url) {
    return fetch(url).then((r) => r.blob()).then((b) =>
      createImageBitmap(b, { colorSpaceConversion: "none", premultiplyAlpha: "none" }));
  }

  // The label of every pixel from the label picture (red the high byte), blob n as n + 1.
  function readLabels(bitmap) {
    const c = document.createElement("canvas");
    c.width = bitmap.width;
    c.height = bitmap.height;
    const g = c.getContext("2d", { willReadFrequently: true });
    g.drawImage(bitmap, 0, 0);
    const rgba = g.getImageData(0, 0, c.width, c.height).data;
    const labels = new Uint32Array(c.width * c.height);
    for (let p = 0, q = 0; p < labels.length; p++, q += 4)
      labels[p] = (rgba[q] << 16) | (rgba[q + 1] << 8) | rgba[q + 2];
    return labels;
  }

  // Each blob's pixel count, centroid and box, from the labels.
  function extents(labels, w, count) {
    const e = { n: new Float64Array(count), sx: new Float64Array(count), sy: new Float64Array(count),
                x0: new Int32Array(count).fill(w), y0: new Int32Array(count).fill(1 << 30),
                x1: new Int32Array(count).fill(-1), y1: new Int32Array(count).fill(-1) };
    let stray = 0;
    for (let p = 0; p < labels.length; p++) {
      const l = labels[p];
      if (l === 0) continue;
      const b = l - 1;
      if (b >= count) { stray++; continue; }
      const x = p % w, y = (p - x) / w;
      e.n[b]++; e.sx[b] += x; e.sy[b] += y;
      if (x < e.x0[b]) e.x0[b] = x;
      if (x > e.x1[b]) e.x1[b] = x;
      if (y < e.y0[b]) e.y0[b] = y;
      e.y1[b] = y;
    }
    const empty = e.n.reduce((k, n) => k + (n === 0), 0);
    // Every blob has pixels and every label is a blob's: anything else is a broken page.
    if (stray || empty) console.error("tqcv report: the label picture does not match the table (" +
                                      stray + " stray pixels, " + empty + " blobs without pixels)");
    return e;
  }

  // The outline layer: each blob's boundary pixels (holes' too) in its colour, with a dark
  // halo on the pixels next to them that belong to no blob, so that outlines show on light
  // ground while thin blobs keep their own pixels.
  function outlineLayer(labels, w, h) {
    const edge = new Uint8Array(w * h);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const p = y * w + x, l = labels[p];
        if (l === 0) continue;
        if (x === 0 || y === 0 || x === w - 1 || y === h - 1 || labels[p - 1] !== l ||
            labels[p + 1] !== l || labels[p - w] !== l || labels[p + w] !== l) edge[p] = 1;
      }
    }
    const layer = new ImageData(w, h);
    const d = layer.data;
    const colours = new Map();
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const p = y * w + x, q = 4 * p;
        if (edge[p]) {
          const l = labels[p];
          let c = colours.get(l);
          if (!c) { c = tqcv.blobColour(l - 1); colours.set(l, c); }
          d[q] = c[0]; d[q + 1] = c[1]; d[q + 2] = c[2]; d[q + 3] = 255;
          continue;
        }
        if (labels[p] !== 0) continue;
        let near = false;
        for (let dy = -1; dy <= 1 && !near; dy++) {
          const yy = y + dy;
          if (yy < 0 || yy >= h) continue;
          for (let dx = -1; dx <= 1; dx++) {
            const xx = x + dx;
            if (xx >= 0 && xx < w && edge[yy * w + xx]) { near = true; break; }
          }
        }
        if (near) d[q + 3] = 190;  // black, mostly opaque
      }
    }
    return layer;
  }

  async function showImage(i) {
    const entry = run.images[i];
    if (entry.error) return;
    document.body.dataset.ready = "";
    const data = JSON.parse(pages[entry.page].textContent);
    const columns = data.columns;
    const count = data.rows.length;
    // Column-wise values: one array per measure, sorted and plotted without the rows.
    const values = columns.map((_, c) => Float64Array.from(data.rows, (r) => tqcv.number(r[c])));
    data.rows = null;
    const [base, labelPicture] = await Promise.all([decode(data.image), decode(data.labels)]);
    const w = data.width, h = data.height;
    const labels = readLabels(labelPicture);
    view = {
      index: i, data, columns, values, count, w, h, labels, base,
      extent: extents(labels, w, count),
      order: [], sortColumn: 0, sortDirection: "ascending", filter: null,
      picked: -1, hovered: -1, scale: 1,
      value(c, b) { return c === 0 ? b : this.values[c - 1][b]; },
      columnIndex(name) {
        if (name.toLowerCase() === "blob" || name.toLowerCase() === "index") return 0;
        const c = this.columns.findIndex((col) => col.name.toLowerCase() === name.toLowerCase());
        return c < 0 ? -1 : c + 1;
      },
    };
    for (const tr of $("index").tBodies[0].rows) tr.classList.toggle("selected", tr.dataset.image === String(i));
    $("image-section").hidden = false;
    $("image-title").textContent = data.name;
    $("image-summary").textContent = data.heading;
    drawPictures();
    makeTable();
    makePlotChoices();
    $("filter").value = "";
    applyFilter();
    showDetails();
    document.body.dataset.image = String(i);
    document.body.dataset.ready = "image";
  }

  function drawPictures() {
    const { w, h } = view;
    const base = $("base");
    base.width = w; base.height = h;
    base.getContext("2d").drawImage(view.base, 0, 0);
    const layer = $("layer");
    layer.width = w; layer.height = h;
    layer.getContext("2d").putImageData(outlineLayer(view.labels, w, h), 0, 0);
    $("marks").width = w; $("marks").height = h;
    // The frame's largest size (the style's) less its border, so that a fitted picture needs
    // no scroll bars.
    const fit = Math.min((Math.min(1100, window.innerWidth * 0.72) - 4) / w, (window.innerHeight * 0.72 - 4) / h);
    const zoom = $("zoom");
    zoom.replaceChildren();
    const fitOption = tqcv.element("option", "fit (" + tqcv.format(Math.round(fit * 1000) / 1000) + "x)");
    fitOption.value = String(Math.min(16, fit));
    zoom.appendChild(fitOption);
    for (const z of zooms) {
      const o = tqcv.element("option", z + "x");
      o.value = String(z);
      zoom.appendChild(o);
    }
    setZoom(Math.min(16, fit));
  }

  function setZoom(scale) {
    view.scale = scale;
    for (const id of ["base", "layer", "marks"]) {
      $(id).style.width = view.w * scale + "px";
      $(id).style.height = view.h * scale + "px";
    }
    $("picture").style.width = view.w * scale + "px";
    $("picture").style.height = view.h * scale + "px";
    drawMarks();
    drawIds();
  }

  // The picked and hovered blobs' pixels tinted on the marks canvas.
  function drawMarks() {
    const g = $("marks").getContext("2d");
    g.clearRect(0, 0, view.w, view.h);
    const tint = (b, alpha) => {
      if (b < 0) return;
      const e = view.extent, x0 = e.x0[b], y0 = e.y0[b], bw = e.x1[b] - x0 + 1, bh = e.y1[b] - y0 + 1;
      if (bw <= 0 || bh <= 0) return;
      const patch = g.createImageData(bw, bh);
      for (let y = 0; y < bh; y++)
        for (let x = 0; x < bw; x++)
          if (view.labels[(y0 + y) * view.w + x0 + x] === b + 1) {
            const q = 4 * (y * bw + x);
            patch.data[q] = 255; patch.data[q + 1] = 212; patch.data[q + 2] = 0; patch.data[q + 3] = alpha;
          }
      g.putImageData(patch, x0, y0);
    };
    tint(view.hovered, 120);
    tint(view.picked, 200);
    $("picture").dataset.picked = String(view.picked);
  }

  // The ids of the blobs in view, larger blobs first, each where it covers no id already placed
  // and no other blob (at the blob's centroid when its box holds the id, else beside its box),
  // or left out; with a ring round the picked blob. Drawn in screen pixels over the visible part of the picture.
  function drawIds() {
    const scroller = $("picture-scroll"), canvas = $("ids");
    const vw = scroller.clientWidth, vh = scroller.clientHeight;
    const left = scroller.scrollLeft, top = scroller.scrollTop;
    canvas.style.position = "absolute";
    canvas.style.left = left + "px";
    canvas.style.top = top + "px";
    const g = tqcv.context(canvas, vw, vh);
    const s = view.scale, e = view.extent;
    if (view.picked >= 0) {
      const b = view.picked;
      const cx = ((e.x0[b] + e.x1[b] + 1) / 2) * s - left, cy = ((e.y0[b] + e.y1[b] + 1) / 2) * s - top;
      const r = Math.max(10, (Math.hypot(e.x1[b] - e.x0[b] + 1, e.y1[b] - e.y0[b] + 1) * s) / 2 + 4);
      g.strokeStyle = "#ffd400"; g.lineWidth = 3;
      g.beginPath(); g.arc(cx, cy, r, 0, 2 * Math.PI); g.stroke();
    }
    if (!$("show-ids").checked) return;
    if (!view.bySize) view.bySize = Array.from({ length: view.count }, (_, b) => b).sort((a, b) => e.n[b] - e.n[a]);
    g.font = "11px system-ui, sans-serif";
    g.textBaseline = "middle";
    g.lineJoin = "round";
    const digit = g.measureText("0").width, th = 13, cell = 48;
    // The ids placed, as rectangles [x, y, width, height] in the cells of a grid.
    const grid = new Map();
    const cells = (r, visit) => {
      for (let gx = Math.floor(r[0] / cell); gx <= Math.floor((r[0] + r[2]) / cell); gx++)
        for (let gy = Math.floor(r[1] / cell); gy <= Math.floor((r[1] + r[3]) / cell); gy++)
          if (visit(gx * 65536 + gy) === false) return false;
      return true;
    };
    const add = (r) => cells(r, (k) => { if (!grid.has(k)) grid.set(k, []); grid.get(k).push(r); });
    // Whether the rectangle lies on the blob's own pixels or the background only: every image
    // pixel under it is looked at, or, zoomed far out, a grid of 24 x 8 of them.
    const clear = (r, b) => {
      const x0 = Math.max(0, Math.floor((left + r[0]) / s)), x1 = Math.min(view.w - 1, Math.floor((left + r[0] + r[2]) / s));
      const y0 = Math.max(0, Math.floor((top + r[1]) / s)), y1 = Math.min(view.h - 1, Math.floor((top + r[1] + r[3]) / s));
      const sx = Math.max(1, (x1 - x0) / 23), sy = Math.max(1, (y1 - y0) / 7);
      for (let y = y0; y <= y1; y += sy)
        for (let x = x0; x <= x1; x += sx) {
          const l = view.labels[Math.floor(y) * view.w + Math.floor(x)];
          if (l !== 0 && l !== b + 1) return false;
        }
      return true;
    };
    const free = (r, b) => r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= vw && r[1] + r[3] <= vh &&
      cells(r, (k) => !(grid.get(k) || []).some((o) => r[0] < o[0] + o[2] && o[0] < r[0] + r[2] &&
                                                      r[1] < o[1] + o[3] && o[1] < r[1] + r[3])) &&
      clear(r, b);
    let placed = 0;
    for (const b of view.bySize) {
      const bx0 = e.x0[b] * s - left, by0 = e.y0[b] * s - top;
      const bw = (e.x1[b] - e.x0[b] + 1) * s, bh = (e.y1[b] - e.y0[b] + 1) * s;
      if (bx0 + bw < 0 || by0 + bh < 0 || bx0 > vw || by0 > vh) continue;
      const text = String(b), tw = digit * text.length + 4;
      const cx = ((e.sx[b] / e.n[b]) + 0.5) * s - left, cy = ((e.sy[b] / e.n[b]) + 0.5) * s - top;
      // A blob smaller than its id stays in sight: the id only goes beside it.
      const spots = [[bx0 + bw + 1, cy - th / 2], [bx0 - tw - 1, cy - th / 2],
                     [cx - tw / 2, by0 - th - 1], [cx - tw / 2, by0 + bh + 1]];
      if (bw >= tw && bh >= th) spots.unshift([cx - tw / 2, cy - th / 2]);
      const spot = spots.map(([x, y]) => [x, y, tw, th]).find((r) => free(r, b));
      if (!spot) continue;
      add(spot);
      g.strokeStyle = "rgba(0,0,0,0.85)"; g.lineWidth = 3;
      g.strokeText(text, spot[0] + 2, spot[1] + th / 2);
      g.fillStyle = "#fff";
      g.fillText(text, spot[0] + 2, spot[1] + th / 2);
      if (++placed >= 5000) break;  // more would not be read
    }
    canvas.dataset.placed = String(placed);
  }

  // ---- picking -----------------------------------------------------------------------------

  function blobAt(event) {
    const x = Math.floor(event.offsetX / view.scale), y = Math.floor(event.offsetY / view.scale);
    if (x < 0 || y < 0 || x >= view.w || y >= view.h) return -1;
    return view.labels[y * view.w + x] - 1;
  }

  function pick(b, from) {
    view.picked = b;
    drawMarks();
    drawIds();
    showDetails();
    if (from !== "table" && b >= 0) {
      const shown = view.table.reveal(b);
      $("filter-error").textContent = shown ? "" : "blob " + b + " is not in the filtered table";
    }
    if (from !== "picture" && b >= 0) revealBlob(b);
    view.table.mark(view.picked, view.hovered);
    drawPlots();
  }

  // Scrolls the picture so that the blob is in view.
  function revealBlob(b) {
    const scroller = $("picture-scroll"), e = view.extent, s = view.scale;
    const cx = ((e.x0[b] + e.x1[b] + 1) / 2) * s, cy = ((e.y0[b] + e.y1[b] + 1) / 2) * s;
    const inView = cx >= scroller.scrollLeft && cx <= scroller.scrollLeft + scroller.clientWidth &&
                   cy >= scroller.scrollTop && cy <= scroller.scrollTop + scroller.clientHeight;
    if (!inView) {
      scroller.scrollLeft = cx - scroller.clientWidth / 2;
      scroller.scrollTop = cy - scroller.clientHeight / 2;
    }
  }

  function hover(b) {
    if (b === view.hovered) return;
    view.hovered = b;
    drawMarks();
    view.table.mark(view.picked, view.hovered);
    $("hover-note").textContent = b >= 0 ? "blob " + b : "";
    showDetails();
  }

  // The measures of the hovered blob, else of the picked one, in full.
  function showDetails() {
    const panel = $("details");
    const b = view.hovered >= 0 ? view.hovered : view.picked;
    if (b < 0) {
      panel.replaceChildren(tqcv.element("p", "Hover over a blob or click it; click a row of the table.", "hint"));
      return;
    }
    const table = document.createElement("table");
    view.columns.forEach((c, k) => {
      const tr = document.createElement("tr");
      tr.title = c.description;
      const v = view.values[k][b];
      tr.append(tqcv.element("td", c.name), tqcv.element("td", Number.isFinite(v) ? String(v) : tqcv.format(v), "v"),
                tqcv.element("td", c.unit));
      table.appendChild(tr);
    });
    panel.replaceChildren(tqcv.element("h3", "blob " + b + (b === view.picked ? " (picked)" : "")), table);
    panel.dataset.blob = String(b);
  }

  // ---- the table and the plots ---------------------------------------------------------

  function makeTable() {
    const heads = [{ name: "blob", title: "the blob's index in this image's kept blobs" }]
      .concat(view.columns.map((c) => ({ name: c.name, title: c.description + (c.unit ? " (" + c.unit + ")" : "") })));
    view.table = new tqcv.LazyTable($("table-scroll"), $("blobs"), heads,
      (b, c) => (c === 0 ? String(b) : tqcv.format(view.values[c - 1][b])),
      (c) => sortBy(c), (b) => pick(b, "table"));
    view.table.setSort(0, "ascending");
  }

  function sortBy(c) {
    view.sortDirection = c === view.sortColumn && view.sortDirection === "ascending" ? "descending" : "ascending";
    view.sortColumn = c;
    view.table.setSort(c, view.sortDirection);
    arrange();
  }

  // The filtered blobs in the table's order: NaN last either way, ties in index order.
  function arrange() {
    const c = view.sortColumn, sign = view.sortDirection === "ascending" ? 1 : -1;
    const order = [];
    for (let b = 0; b < view.count; b++) if (!view.filter || view.filter(b)) order.push(b);
    if (c > 0) {
      const v = view.values[c - 1];
      order.sort((a, b) => {
        const x = v[a], y = v[b];
        if (Number.isNaN(x) || Number.isNaN(y)) return Number.isNaN(x) - Number.isNaN(y) || a - b;
        return x < y ? -sign : x > y ? sign : a - b;
      });
    } else if (sign < 0) {
      order.reverse();
    }
    view.order = order;
    view.table.setOrder(order);
    $("filter-count").textContent = order.length + " of " + view.count + " blobs";
    drawPlots();
  }

  function applyFilter() {
    const input = $("filter");
    try {
      view.filter = input.value.trim() ? parseFilter(input.value, (n) => view.columnIndex(n)) : null;
      input.classList.remove("invalid");
      $("filter-error").textContent = "";
    } catch (err) {
      input.classList.add("invalid");
      $("filter-error").textContent = err.message;
      return;
    }
    arrange();
  }

  function makePlotChoices() {
    const names = view.columns.map((c) => c.name);
    const fill = (select, preferred) => {
      select.replaceChildren(...names.map((n, k) => { const o = tqcv.element("option", n); o.value = String(k); return o; }));
      const k = preferred.map((p) => names.indexOf(p)).find((x) => x >= 0);
      select.value = String(k === undefined ? 0 : k);
    };
    fill($("hist-measure"), ["area", "pixel_count"]);
    fill($("scatter-x"), ["area", "pixel_count"]);
    fill($("scatter-y"), ["circularity", "mean", "perimeter"]);
    if (names.length > 1 && $("scatter-y").value === $("scatter-x").value) $("scatter-y").value = "1";
  }

  function drawPlots() {
    if (!view.columns.length) return;
    const hc = Number($("hist-measure").value);
    const hv = view.order.map((b) => view.values[hc][b]);
    tqcv.histogram($("histogram"), hv, 40, view.picked >= 0 ? view.values[hc][view.picked] : NaN);
    const xs = view.values[Number($("scatter-x").value)], ys = view.values[Number($("scatter-y").value)];
    view.scatterPick = tqcv.scatter($("scatter"), xs, ys, view.order, view.picked);
  }

  // ---- wiring ------------------------------------------------------------------------------

  $("marks").addEventListener("mousemove", (e) => hover(blobAt(e)));
  $("marks").addEventListener("mouseleave", () => hover(-1));
  $("marks").addEventListener("click", (e) => pick(blobAt(e), "picture"));
  $("picture-scroll").addEventListener("scroll", () => drawIds());
  $("show-outlines").addEventListener("change", (e) => { $("layer").hidden = !e.target.checked; });
  $("show-ids").addEventListener("change", () => drawIds());
  $("zoom").addEventListener("change", (e) => setZoom(Number(e.target.value)));
  $("filter").addEventListener("input", applyFilter);
  for (const id of ["hist-measure", "scatter-x", "scatter-y"]) $(id).addEventListener("change", drawPlots);
  $("scatter").addEventListener("click", (e) => {
    const b = view.scatterPick ? view.scatterPick(e.offsetX, e.offsetY) : -1;
    if (b >= 0) pick(b, "plot");
  });
  window.addEventListener("resize", () => view && drawIds());

  showRun();
})();
