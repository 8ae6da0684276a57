// The calibration report page: the camera and its distortion with their standard deviations,
// the per-view errors (in-sample beside held-out, the outlier limit), every view's status, one
// view's residual arrows over its image, and the coverage and uncertainty maps.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const d = JSON.parse($("tqcv-calibration").textContent);
  const num = (v) => (v === null ? NaN : tqcv.number(v));
  const fixed = (v, decimals) => (Number.isFinite(num(v)) ? num(v).toFixed(decimals) : "");
  const used = d.views.map((v, i) => i).filter((i) => d.views[i].used);
  let picked = -1;
  let chartHit = () => -1;

  function parameterRows(table, list, decimals) {
    const head = document.createElement("tr");
    head.append(tqcv.element("th", "", "name"), tqcv.element("th", "value"), tqcv.element("th", "± one sd"));
    table.appendChild(head);
    for (const p of list) {
      const tr = document.createElement("tr");
      tr.dataset.name = p.name;
      tr.append(tqcv.element("td", p.name, "name"), tqcv.element("td", fixed(p.value, decimals)),
                tqcv.element("td", Number.isFinite(num(p.sd)) ? fixed(p.sd, decimals) : "none"));
      table.appendChild(tr);
    }
  }

  function showCamera() {
    $("heading").textContent = d.heading + (d.model === "pinhole" ? "" : ", " + d.model + " model");
    $("errors-summary").textContent = "RMS reprojection error " + fixed(d.rms, 4) + " px; " +
      (Number.isFinite(num(d.held_out)) ? "held-out error " + fixed(d.held_out, 4) + " px"
                                        : "held-out error not measured: " + d.held_out_why);
    parameterRows($("camera"), d.camera, 4);
    parameterRows($("distortion"), d.distortion, 6);
    const v = Object.fromEntries(d.camera.map((p) => [p.name, num(p.value)]));
    for (const row of [[v.fx, 0, v.cx], [0, v.fy, v.cy], [0, 0, 1]]) {
      const tr = document.createElement("tr");
      for (const x of row) tr.appendChild(tqcv.element("td", x === 0 || x === 1 ? String(x) : x.toFixed(4)));
      $("camera-k").appendChild(tr);
    }
  }

  function showViews() {
    const body = $("views").tBodies[0];
    d.views.forEach((v, i) => {
      const tr = document.createElement("tr");
      tr.dataset.view = String(i);
      tr.title = v.detection;
      if (v.flag) tr.classList.add("flagged");
      tr.append(tqcv.element("td", v.name, "name"), tqcv.element("td", fixed(v.rms, 4)),
                tqcv.element("td", fixed(v.held_out, 4)),
                tqcv.element("td", v.flag || (v.used ? "used" : ""), "name"));
      if (v.used) tr.addEventListener("click", () => pick(i));
      body.appendChild(tr);
    });
  }

  // Bars of each used view's in-sample RMS and held-out error, the outlier limit dashed,
  // flagged views named in red.
  function drawChart() {
    const n = used.length, slot = 30, left = 56, bottom = 90, top = 12;
    const W = Math.max(480, left + n * slot + 20), H = 320;
    const g = tqcv.context($("errors-chart"), W, H);
    const values = used.flatMap((i) => [num(d.views[i].rms), num(d.views[i].held_out)]).concat([num(d.outlier_limit)]);
    const most = Math.max(1e-9, ...values.filter(Number.isFinite)) * 1.08;
    const ph = H - top - bottom, y = (v) => top + ph - (v / most) * ph;
    g.strokeStyle = "#555";
    g.strokeRect(left, top, n * slot, ph);
    g.fillStyle = "#333"; g.textAlign = "right";
    for (const t of [0, most / 2, most]) g.fillText(t.toFixed(4), left - 4, y(t) + 4);
    used.forEach((i, k) => {
      const v = d.views[i], x = left + k * slot;
      g.fillStyle = i === picked ? "#0b4a9a" : "#1a6fd1";
      if (Number.isFinite(num(v.rms))) g.fillRect(x + 4, y(num(v.rms)), 10, top + ph - y(num(v.rms)));
      g.fillStyle = i === picked ? "#b35a00" : "#f08c1a";
      if (Number.isFinite(num(v.held_out))) g.fillRect(x + 15, y(num(v.held_out)), 10, top + ph - y(num(v.held_out)));
      g.save();
      g.translate(x + 16, top + ph + 6);
      g.rotate(-Math.PI / 3);
      g.textAlign = "right";
      g.fillStyle = v.flag ? "#c00" : "#333";
      g.fillText(v.name.split("/").pop(), 0, 4);
      g.restore();
    });
    if (Number.isFinite(num(d.outlier_limit))) {
      g.strokeStyle = "#c00"; g.setLineDash([6, 4]);
      g.beginPath(); g.moveTo(left, y(num(d.outlier_limit))); g.lineTo(left + n * slot, y(num(d.outlier_limit))); g.stroke();
      g.setLineDash([]);
    }
    chartHit = (px) => {
      const k = Math.floor((px - left) / slot);
      return k >= 0 && k < n ? used[k] : -1;
    };
  }

  // The view's image, dimmed, with each corner's residual (detected minus reprojected) drawn
  // as an arrow from the corner, arrow_scale times as long.
  function drawResiduals() {
    const shown = picked, v = d.views[shown];
    const image = new Image();
    image.onload = () => {
      if (picked !== shown) return;  // another view was picked while this one loaded
      const fit = Math.min(1, 1000 / d.width);
      const W = d.width * fit, H = d.height * fit, s = d.arrow_scale;
      const g = tqcv.context($("residuals"), W, H);
      g.drawImage(image, 0, 0, W, H);
      g.fillStyle = "rgba(0, 0, 0, 0.45)";
      g.fillRect(0, 0, W, H);
      g.lineWidth = 1.5;
      let worst = 0;
      for (let k = 0; k < v.corners.length / 2; k++) {
        const x = v.corners[2 * k], y = v.corners[2 * k + 1];
        const dx = x - v.reprojected[2 * k], dy = y - v.reprojected[2 * k + 1];
        worst = Math.max(worst, Math.hypot(dx, dy));
        const x0 = x * fit, y0 = y * fit, x1 = (x + s * dx) * fit, y1 = (y + s * dy) * fit;
        g.strokeStyle = g.fillStyle = "#ffd400";
        g.beginPath(); g.moveTo(x0, y0); g.lineTo(x1, y1); g.stroke();
        const a = Math.atan2(y1 - y0, x1 - x0);
        g.beginPath();
        g.moveTo(x1, y1);
        g.lineTo(x1 - 6 * Math.cos(a - 0.4), y1 - 6 * Math.sin(a - 0.4));
        g.lineTo(x1 - 6 * Math.cos(a + 0.4), y1 - 6 * Math.sin(a + 0.4));
        g.fill();
        g.fillStyle = "#fff";
        g.fillRect(x0 - 1, y0 - 1, 2, 2);
      }
      $("residuals").dataset.view = String(shown);
      $("residuals").dataset.arrows = String(v.corners.length / 2);
      $("residuals-note").textContent = "Arrows " + s + " times the residual's length; largest residual " +
        worst.toFixed(4) + " px. " + v.detection + (v.flag ? ". Flagged: " + v.flag : "");
      document.body.dataset.ready = "calibration";
    };
    image.src = v.picture;
    $("residuals-title").textContent = "Residuals of " + v.name + ": RMS " + fixed(v.rms, 4) +
      " px, held-out " + (fixed(v.held_out, 4) || "not measured") + (fixed(v.held_out, 4) ? " px" : "");
  }

  function pick(i) {
    picked = i;
    for (const tr of $("views").tBodies[0].rows) tr.classList.toggle("selected", tr.dataset.view === String(i));
    drawChart();
    drawResiduals();
  }

  showCamera();
  showViews();
  $("errors-chart").addEventListener("click", (e) => {
    const i = chartHit(e.offsetX);
    if (i >= 0) pick(i);
  });
  if (d.coverage) $("coverage").src = d.coverage;
  if (d.uncertainty) $("uncertainty").src = d.uncertainty;
  else $("uncertainty").hidden = true;
  $("uncertainty-note").textContent = d.uncertainty
    ? "How far a point's projection may be off (px, worst direction) from the parameters' uncertainty."
    : d.uncertainty_why;
  $("text").textContent = d.text;
  // A flagged view first, else the worst one: the view most worth a look.
  const flagged = used.find((i) => d.views[i].flag);
  const worst = used.reduce((a, b) => (a < 0 || num(d.views[b].rms) > num(d.views[a].rms) ? b : a), -1);
  if (flagged !== undefined) pick(flagged);
  else if (worst >= 0) pick(worst);
  else document.body.dataset.ready = "calibration";
})();
