// Helpers of tqcv's HTML reports: number text, blob colours, plots on canvases and a table that
// makes rows only while they are in view. Plain browser JavaScript, nothing loaded from outside.
"use strict";

const tqcv = {};

// A value of the data as the tables show it: seven significant digits, integers whole, the
// values JSON cannot hold ("inf", "-inf", "nan" in the data) by name.
tqcv.format = function (v) {
  if (Number.isNaN(v)) return "nan";
  if (v === Infinity) return "inf";
  if (v === -Infinity) return "-inf";
  if (Number.isInteger(v) && Math.abs(v) < 1e15) return String(v);
  return String(Number(v.toPrecision(7)));
};

// A value of the data: a number, or one of the names of the values that are not finite.
tqcv.number = function (v) {
  if (typeof v === "number") return v;
  if (v === "inf") return Infinity;
  if (v === "-inf") return -Infinity;
  return NaN;
};

// The blob colours of the tool's overlay: successive golden-ratio steps round the hue circle,
// saturation 210/255, full value.
tqcv.blobColour = function (index) {
  const h = ((index * 0.618033988749895) % 1) * 6;
  const s = 210 / 255;
  const sector = Math.floor(h), f = h - sector;
  const p = 1 - s, q = 1 - s * f, t = 1 - s * (1 - f);
  const rgb = [[1, t, p], [q, 1, p], [p, 1, t], [p, q, 1], [t, p, 1], [1, p, q]][sector % 6];
  return rgb.map((c) => Math.round(c * 255));
};

tqcv.element = function (tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  if (className) e.className = className;
  return e;
};

// The canvas cleared and sized for the screen's pixel ratio; returns its context, drawing in
// CSS pixels.
tqcv.context = function (canvas, width, height) {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  canvas.style.width = width + "px";
  canvas.style.height = height + "px";
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = "11px system-ui, sans-serif";
  return g;
};

// The finite values' smallest and largest, or null when there is none.
tqcv.range = function (values) {
  let lo = Infinity, hi = -Infinity;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return lo <= hi ? [lo, hi] : null;
};

const kPlotMargin = { left: 48, right: 12, top: 10, bottom: 28 };

function axisText(g, text, x, y, align) {
  g.fillStyle = "#333";
  g.textAlign = align;
  g.fillText(text, x, y);
}

// A histogram of the finite values in `bins` bins from their smallest to their largest, with
// `mark` (when finite) as a red line. Returns how many values were not finite.
tqcv.histogram = function (canvas, values, bins, mark) {
  const W = 480, H = 240, m = kPlotMargin;
  const g = tqcv.context(canvas, W, H);
  const range = tqcv.range(values);
  if (!range) {
    axisText(g, "no finite values", W / 2, H / 2, "center");
    return values.length;
  }
  const [lo, hi] = range;
  const width = hi > lo ? (hi - lo) / bins : 1;
  const counts = new Array(bins).fill(0);
  let skipped = 0;
  for (const v of values) {
    if (!Number.isFinite(v)) { skipped++; continue; }
    counts[Math.min(bins - 1, Math.floor((v - lo) / width))]++;
  }
  const top = Math.max(...counts);
  const pw = W - m.left - m.right, ph = H - m.top - m.bottom;
  g.fillStyle = "#1a6fd1";
  for (let b = 0; b < bins; b++) {
    const h = (counts[b] / top) * ph;
    g.fillRect(m.left + (b * pw) / bins, m.top + ph - h, pw / bins - 1, h);
  }
  g.strokeStyle = "#555";
  g.strokeRect(m.left, m.top, pw, ph);
  axisText(g, tqcv.format(lo), m.left, H - 10, "left");
  axisText(g, tqcv.format(hi), W - m.right, H - 10, "right");
  axisText(g, String(top), m.left - 4, m.top + 10, "right");
  axisText(g, "0", m.left - 4, m.top + ph, "right");
  if (Number.isFinite(mark)) {
    const x = m.left + (hi > lo ? ((mark - lo) / (hi - lo)) * pw : pw / 2);
    g.strokeStyle = "#d00";
    g.lineWidth = 2;
    g.beginPath(); g.moveTo(x, m.top); g.lineTo(x, m.top + ph); g.stroke();
  }
  return skipped;
};

// A scatter plot of the pairs of finite values; `order` lists the items drawn, `picked` (an
// item or -1) is drawn large in red. Returns a function from a click's canvas position to the
// nearest item within 6 px, or -1.
tqcv.scatter = function (canvas, xs, ys, order, picked) {
  const W = 480, H = 240, m = kPlotMargin;
  const g = tqcv.context(canvas, W, H);
  const rx = tqcv.range(order.map((i) => xs[i])), ry = tqcv.range(order.map((i) => ys[i]));
  if (!rx || !ry) {
    axisText(g, "no finite pairs", W / 2, H / 2, "center");
    return () => -1;
  }
  const pw = W - m.left - m.right, ph = H - m.top - m.bottom;
  const sx = (v) => m.left + (rx[1] > rx[0] ? ((v - rx[0]) / (rx[1] - rx[0])) * pw : pw / 2);
  const sy = (v) => m.top + ph - (ry[1] > ry[0] ? ((v - ry[0]) / (ry[1] - ry[0])) * ph : ph / 2);
  g.strokeStyle = "#555";
  g.strokeRect(m.left, m.top, pw, ph);
  g.fillStyle = "rgba(26, 111, 209, 0.55)";
  for (const i of order) {
    if (Number.isFinite(xs[i]) && Number.isFinite(ys[i])) g.fillRect(sx(xs[i]) - 1, sy(ys[i]) - 1, 3, 3);
  }
  if (picked >= 0 && Number.isFinite(xs[picked]) && Number.isFinite(ys[picked])) {
    g.fillStyle = "#d00";
    g.beginPath(); g.arc(sx(xs[picked]), sy(ys[picked]), 5, 0, 2 * Math.PI); g.fill();
  }
  axisText(g, tqcv.format(rx[0]), m.left, H - 10, "left");
  axisText(g, tqcv.format(rx[1]), W - m.right, H - 10, "right");
  axisText(g, tqcv.format(ry[1]), m.left - 4, m.top + 10, "right");
  axisText(g, tqcv.format(ry[0]), m.left - 4, m.top + ph, "right");
  return function (px, py) {
    let best = -1, bestD = 36;
    for (const i of order) {
      if (!Number.isFinite(xs[i]) || !Number.isFinite(ys[i])) continue;
      const d = (sx(xs[i]) - px) ** 2 + (sy(ys[i]) - py) ** 2;
      if (d < bestD) { bestD = d; best = i; }
    }
    return best;
  };
};

// A table whose body holds only the rows in view (and a few beyond), so that a table of any
// length costs a screenful of rows. `columns` are header texts (with titles); `cell(item, c)`
// gives a cell's text; the items are shown in the order of `setOrder`. Header clicks call
// onSort(column), row clicks onPick(item).
tqcv.LazyTable = class {
  constructor(scroller, table, columns, cell, onSort, onPick) {
    this.scroller = scroller;
    this.table = table;
    this.cell = cell;
    this.order = [];
    this.rowHeight = 22;
    this.picked = -1;
    this.hovered = -1;
    const head = table.tHead.rows[0];
    head.replaceChildren();
    columns.forEach((c, k) => {
      const th = tqcv.element("th", c.name, k === 0 ? "name" : "");
      if (c.title) th.title = c.title;
      th.dataset.column = String(k);
      th.addEventListener("click", () => onSort(k));
      head.appendChild(th);
    });
    this.headCells = Array.from(head.cells);
    this.body = table.tBodies[0];
    this.body.addEventListener("click", (e) => {
      const tr = e.target.closest("tr.blob");
      if (tr) onPick(Number(tr.dataset.item));
    });
    this.made = null;  // the positions of the rows made: [first, last)
    // Scrolling remakes the rows only when other rows come into view.
    this.scroller.onscroll = () => this.render(false);
  }

  setOrder(order) {
    this.order = order;
    this.table.setAttribute("aria-rowcount", String(order.length + 1));
    this.render();
  }

  setSort(column, direction) {
    this.headCells.forEach((th, k) =>
      k === column ? th.setAttribute("aria-sort", direction) : th.removeAttribute("aria-sort"));
  }

  // A row of the given height holding nothing, for the rows above and below the ones made.
  pad(height) {
    const tr = tqcv.element("tr", null, "pad");
    const td = document.createElement("td");
    td.colSpan = this.headCells.length;
    td.style.height = height + "px";
    tr.appendChild(td);
    return tr;
  }

  render(remake = true) {
    const headHeight = this.table.tHead.offsetHeight;
    const view = this.scroller.clientHeight;
    const first = Math.max(0, Math.floor((this.scroller.scrollTop - headHeight) / this.rowHeight) - 5);
    const last = Math.min(this.order.length, first + Math.ceil(view / this.rowHeight) + 10);
    if (!remake && this.made && this.made[0] === first && this.made[1] === last) return;
    this.made = [first, last];
    const rows = [];
    if (first > 0) rows.push(this.pad(first * this.rowHeight));
    for (let p = first; p < last; p++) {
      const item = this.order[p];
      const tr = document.createElement("tr");
      tr.className = "blob" + (item === this.picked ? " selected" : "") +
                     (item === this.hovered ? " hovered" : "");
      tr.dataset.item = String(item);
      tr.setAttribute("aria-rowindex", String(p + 2));
      for (let c = 0; c < this.headCells.length; c++)
        tr.appendChild(tqcv.element("td", this.cell(item, c), c === 0 ? "name" : ""));
      rows.push(tr);
    }
    if (last < this.order.length) rows.push(this.pad((this.order.length - last) * this.rowHeight));
    this.body.replaceChildren(...rows);
    // The rows' height is the style's; measured once, so that the pads match it exactly.
    const made = this.body.querySelector("tr.blob");
    if (made && Math.abs(made.getBoundingClientRect().height - this.rowHeight) > 0.25) {
      this.rowHeight = made.getBoundingClientRect().height;
      this.render();
    }
  }

  // Scrolls the item's row into view when it is in the table; false when it is filtered out.
  reveal(item) {
    const p = this.order.indexOf(item);
    if (p < 0) return false;
    const headHeight = this.table.tHead.offsetHeight;
    const y = headHeight + p * this.rowHeight;
    const view = this.scroller.clientHeight;
    if (y < this.scroller.scrollTop + headHeight || y + this.rowHeight > this.scroller.scrollTop + view)
      this.scroller.scrollTop = Math.max(0, y - view / 2);
    this.render();
    return true;
  }

  mark(picked, hovered) {
    this.picked = picked;
    this.hovered = hovered;
    for (const tr of this.body.rows) {
      if (!tr.classList.contains("blob")) continue;
      const item = Number(tr.dataset.item);
      tr.classList.toggle("selected", item === picked);
      tr.classList.toggle("hovered", item === hovered);
    }
  }
};
