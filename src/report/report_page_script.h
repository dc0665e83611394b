// The page's own script: draws the four charts from the embedded figures
// with Chart.js, then notes on each canvas how many of its pixels it drew
// (data-drawn-pixels) and on the body how many charts drew and when.
#pragma once

namespace zel::report {

// Runs once the page has the report-data element, its canvases and Chart.js. Each canvas id must
// be a key of `draw`; a chart that throws leaves a note beside its canvas and the others still
// draw. Animation must stay off, because pixels are counted right after each chart is built,
// through every fourth byte, the alpha. In the Pareto chart, causes of 5, 3 and 2 runs give
// cumulative 50, 80 and 100 %. The three-sigma bars are cut to the measured minimum and maximum.
// The raw string passes backslashes through to JavaScript and ends at the first JS delimiter.
inline constexpr const char* kPageScript = R"JS(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var body = document.body;
  function done(drawn) {
    body.setAttribute('data-charts-drawn', String(drawn));
    body.setAttribute('data-draw-ms', String(Math.round(performance.now())));
    body.setAttribute('data-fetched', String(performance.getEntriesByType('resource').length));
  }
  var canvases = document.querySelectorAll('canvas');
  if (canvases.length === 0) { done(0); return; }
  if (typeof Chart === 'undefined') {
    document.querySelectorAll('figure.chart').forEach(function (f) { f.textContent = 'Chart.js did not load.'; });
    done(0);
    return;
  }
  Chart.defaults.font.family = getComputedStyle(body).fontFamily;
  Chart.defaults.animation = false;
  Chart.defaults.responsive = false;
  Chart.defaults.devicePixelRatio = 2;
  var blue = '#3b6fb6', red = '#c8463d', green = '#3c9a5f', grey = '#9aa3ad', ink = '#222';
  function clip(text, n) { return text.length > n ? text.slice(0, n - 1) + '\u2026' : text; }
  function percentAxis(title) {
    return { position: 'right', min: 0, max: 100, title: { display: true, text: title }, grid: { drawOnChartArea: false } };
  }

  function drawTime(canvas) {
    var b = data.buckets;
    new Chart(canvas, {
      type: 'bar',
      data: {
        labels: b.map(function (x) { return x.label; }),
        datasets: [
          { type: 'line', label: '初回合格率 first-pass yield %', data: b.map(function (x) { return x.first_pass_yield; }),
            yAxisID: 'y1', borderColor: ink, backgroundColor: ink, spanGaps: true, pointRadius: 2 },
          { label: '合格 passed runs', data: b.map(function (x) { return x.passed; }), backgroundColor: green, stack: 'runs' },
          { label: '不合格 failed runs', data: b.map(function (x) { return x.runs - x.passed; }), backgroundColor: red, stack: 'runs' }
        ]
      },
      options: { scales: { x: { stacked: true }, y: { stacked: true, beginAtZero: true, title: { display: true, text: 'runs' } },
                           y1: percentAxis('%') } }
    });
  }

  function drawPareto(canvas) {
    var causes = data.failures.map(function (c) { return { label: (c.step || '-') + ': ' + c.status, runs: c.runs }; });
    if (data.failures_other > 0) causes.push({ label: 'その他 other', runs: data.failures_other });
    var total = causes.reduce(function (s, c) { return s + c.runs; }, 0), sum = 0;
    var cumulative = causes.map(function (c) { sum += c.runs; return Math.round(1000 * sum / total) / 10; });
    new Chart(canvas, {
      type: 'bar',
      data: {
        labels: causes.map(function (c) { return clip(c.label, 28); }),
        datasets: [
          { type: 'line', label: '累積 cumulative %', data: cumulative, yAxisID: 'y1', borderColor: ink, backgroundColor: ink },
          { label: '不合格 failed runs', data: causes.map(function (c) { return c.runs; }), backgroundColor: red }
        ]
      },
      options: { scales: { y: { beginAtZero: true, title: { display: true, text: 'runs' } }, y1: percentAxis('%') } }
    });
  }

  function drawSteps(canvas) {
    var s = data.steps;
    function sec(ms) { return Math.round(ms) / 1000; }
    new Chart(canvas, {
      type: 'bar',
      data: {
        labels: s.map(function (x) { return x.step; }),
        datasets: [
          { type: 'line', label: '平均 mean', data: s.map(function (x) { return sec(x.mean_ms); }), showLine: false,
            pointStyle: 'rectRot', pointRadius: 5, borderColor: ink, backgroundColor: ink },
          { label: '平均 ± 3σ mean ± 3 sigma', data: s.map(function (x) {
              return [sec(Math.max(x.min_ms, x.mean_ms - 3 * x.sigma_ms)), sec(Math.min(x.max_ms, x.mean_ms + 3 * x.sigma_ms))]; }),
            backgroundColor: blue, grouped: false, barPercentage: 0.45 },
          { label: '最小–最大 min–max', data: s.map(function (x) { return [sec(x.min_ms), sec(x.max_ms)]; }),
            backgroundColor: grey, grouped: false, barPercentage: 0.8 }
        ]
      },
      options: { scales: { y: { beginAtZero: true, title: { display: true, text: 's' } } } }
    });
  }

  function drawStations(canvas) {
    var r = data.stations;
    new Chart(canvas, {
      type: 'bar',
      data: {
        labels: r.map(function (x) { return clip(x.station + ' / ' + x.port, 24); }),
        datasets: [
          { type: 'line', label: '初回合格率 first-pass yield %', data: r.map(function (x) { return x.first_pass_yield; }),
            yAxisID: 'y1', showLine: false, pointRadius: 4, borderColor: ink, backgroundColor: ink },
          { label: 'runs', data: r.map(function (x) { return x.runs; }), backgroundColor: blue }
        ]
      },
      options: { scales: { y: { beginAtZero: true, title: { display: true, text: 'runs' } }, y1: percentAxis('%') } }
    });
  }

  var draw = { 'chart-time': drawTime, 'chart-pareto': drawPareto, 'chart-steps': drawSteps, 'chart-stations': drawStations };
  var drawn = 0;
  canvases.forEach(function (canvas) {
    try {
      draw[canvas.id](canvas);
    } catch (e) {
      canvas.parentNode.appendChild(document.createTextNode('chart failed: ' + e));
    }
    var pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data, inked = 0;
    for (var i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) inked++;
    canvas.setAttribute('data-drawn-pixels', String(inked));
    if (inked > 0) drawn++;
  });
  done(drawn);
})();
)JS";

}  // namespace zel::report
