// The page's own script: draws the charts from the embedded figures with
// Chart.js, each as wide as the page, then notes what a reader (and a
// test) can check: on each canvas how many of its pixels it drew
// (data-drawn-pixels) and how many of its axis labels it shows
// (data-x-labels, "shown/all", and data-x-label-step: every how many'th);
// on the body how many charts drew, when, what was fetched, and how wide
// the content and the page came out (data-content-width, data-page-width,
// data-viewport-width).
#pragma once

namespace zel::report {

inline constexpr const char* kPageScript = R"JS(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var body = document.body;
  function done(drawn) {
    var main = document.querySelector('main');
    body.setAttribute('data-charts-drawn', String(drawn));
    body.setAttribute('data-draw-ms', String(Math.round(performance.now())));
    body.setAttribute('data-fetched', String(performance.getEntriesByType('resource').length));
    body.setAttribute('data-content-width', String(Math.round(main.getBoundingClientRect().width)));
    body.setAttribute('data-page-width', String(document.documentElement.scrollWidth));
    body.setAttribute('data-viewport-width', String(window.innerWidth));
  }
  var canvases = document.querySelectorAll('canvas');
  if (canvases.length === 0) { done(0); return; }
  if (typeof Chart === 'undefined') {
    document.querySelectorAll('figure.chart').forEach(function (f) {
      f.textContent = 'Chart.js を読み込めませんでした。 Chart.js did not load.';
    });
    done(0);
    return;
  }
  Chart.defaults.font.family = getComputedStyle(body).fontFamily;
  Chart.defaults.animation = false;
  Chart.defaults.responsive = true;
  Chart.defaults.maintainAspectRatio = true;
  Chart.defaults.devicePixelRatio = 2;  // sharp in print too
  var blue = '#3b6fb6', red = '#c8463d', green = '#3c9a5f', grey = '#9aa3ad', ink = '#222', amber = '#c27c0e';
  var target = data.target;
  function clip(text, n) { return text.length > n ? text.slice(0, n - 1) + '\u2026' : text; }
  function title(text) { return { display: true, text: text }; }

  // A yield axis from a little below the lowest share shown (and the
  // target) to 100 %: 80 against 90 % must not look flat.
  function yieldAxis(values, position) {
    var shown = values.filter(function (v) { return v !== null && v !== undefined; });
    if (target !== null) shown.push(target);
    var low = shown.length ? Math.min.apply(null, shown) : 0;
    var min = Math.max(0, Math.floor((low - 2) / 5) * 5);
    return { position: position || 'right', min: min, max: 100, title: title('合格率 yield (%)'),
             grid: { drawOnChartArea: position === 'left' } };
  }
  // A count axis in whole numbers.
  function countAxis(text) {
    return { beginAtZero: true, grace: '5%', ticks: { precision: 0 }, title: title(text) };
  }
  // A category axis that shows every label, or every step-th where that
  // many would not fit side by side at the chart's width (`room`: the
  // pixels a label needs across the axis; 0: it always has room), and
  // says so under the chart (see thinned below): on the screen and again
  // on paper.
  var thinned = [];
  function categoryAxis(canvas, labels, room, text, rotate) {
    var axis = { canvas: canvas, count: labels.length, room: room, note: document.getElementById(canvas.id + '-note') };
    axis.said = axis.note ? axis.note.textContent : '';
    axis.step = function (width) { return room > 0 ? Math.max(1, Math.ceil(labels.length * room / Math.max(width, 1))) : 1; };
    thinned.push(axis);
    return { title: title(text),
             ticks: { autoSkip: false, maxRotation: rotate ? 90 : 0, minRotation: 0,
                      callback: function (value, index) { return index % axis.step(this.chart.width) === 0 ? labels[index] : ''; } } };
  }
  function sayThinned() {
    thinned.forEach(function (axis) {
      var chart = Chart.getChart(axis.canvas);
      if (!chart) return;
      var step = axis.step(chart.width);
      axis.canvas.setAttribute('data-x-label-step', String(step));
      if (axis.note) {
        axis.note.textContent = axis.said + (step === 1 ? '' : ' 軸のラベルは ' + step + ' 件ごと axis labels: every ' + step +
                                             (step === 2 ? 'nd' : step === 3 ? 'rd' : 'th') + '.');
      }
    });
  }
  function targetLine(count, axis) {
    return { type: 'line', label: '目標 target ' + target.toFixed(1) + ' %', data: new Array(count).fill(target),
             yAxisID: axis, borderColor: amber, borderDash: [6, 4], borderWidth: 2, pointRadius: 0, fill: false };
  }

  function drawTime(canvas) {
    var b = data.buckets;
    var labels = b.map(function (x) { return x.label; });
    var sets = [
      { type: 'line', label: '初回合格率 first-pass yield (%)', data: b.map(function (x) { return x.first_pass_yield; }),
        yAxisID: 'y1', borderColor: ink, backgroundColor: ink, spanGaps: true, pointRadius: 2 },
      { label: '合格 passed', data: b.map(function (x) { return x.passed; }), backgroundColor: green, stack: 'runs' },
      { label: '不合格 failed', data: b.map(function (x) { return x.runs - x.passed; }), backgroundColor: red, stack: 'runs' }
    ];
    if (target !== null) sets.push(targetLine(b.length, 'y1'));
    var x = categoryAxis(canvas, labels, data.bucket === 'hour' ? 88 : 80, '時刻 time (' + data.zone + ')', false);
    x.stacked = true;
    var y = countAxis('試験数 runs');
    y.stacked = true;
    return new Chart(canvas, {
      type: 'bar', data: { labels: labels, datasets: sets },
      options: { aspectRatio: 3.2, scales: { x: x, y: y, y1: yieldAxis(sets[0].data) } }
    });
  }

  function drawStations(canvas) {
    var r = data.places;
    var labels = r.map(function (x) { return [clip(x.station, 24), clip(x.port, 24)]; });
    var sets = [
      { type: 'line', label: '初回合格率 first-pass yield (%)', data: r.map(function (x) { return x.first_pass_yield; }),
        yAxisID: 'y1', showLine: false, pointRadius: 4, borderColor: ink, backgroundColor: ink },
      { label: '試験 runs', data: r.map(function (x) { return x.runs; }), backgroundColor: blue }
    ];
    if (target !== null) sets.push(targetLine(r.length, 'y1'));
    return new Chart(canvas, {
      type: 'bar', data: { labels: labels, datasets: sets },
      options: { aspectRatio: 3, scales: { x: categoryAxis(canvas, labels, 30, 'ステーション / ポート station / port', true),
                                           y: countAxis('試験数 runs'), y1: yieldAxis(sets[0].data) } }
    });
  }

  // Across the page: the causes' long texts read on their own lines.
  function drawPareto(canvas) {
    var causes = data.failures.map(function (c) { return { label: [clip(c.step || '-', 32), clip(c.status, 32)], runs: c.runs }; });
    if (data.failures_other > 0) causes.push({ label: ['その他 other'], runs: data.failures_other });
    var total = causes.reduce(function (s, c) { return s + c.runs; }, 0), sum = 0;
    var cumulative = causes.map(function (c) { sum += c.runs; return Math.round(1000 * sum / total) / 10; });
    var labels = causes.map(function (c) { return c.label; });
    var width = canvas.parentNode.getBoundingClientRect().width;
    var y = categoryAxis(canvas, labels, 0, '不合格の原因 failure cause', false);
    var x = countAxis('試験数 runs');
    return new Chart(canvas, {
      type: 'bar',
      data: { labels: labels, datasets: [
        { type: 'line', label: '累積 cumulative (%)', data: cumulative, xAxisID: 'x1', borderColor: ink, backgroundColor: ink },
        { label: '不合格 failed', data: causes.map(function (c) { return c.runs; }), backgroundColor: red }
      ] },
      options: { indexAxis: 'y', aspectRatio: Math.max(0.8, width / (90 + 34 * labels.length)), scales: {
        y: y, x: x,
        x1: { position: 'top', min: 0, max: 100, title: title('累積 cumulative (%)'), grid: { drawOnChartArea: false } } } }
    });
  }

  function drawSteps(canvas) {
    var s = data.steps;
    function sec(ms) { return Math.round(ms) / 1000; }
    var labels = s.map(function (x) { return x.step; });
    return new Chart(canvas, {
      type: 'bar',
      data: { labels: labels, datasets: [
        { type: 'line', label: '平均 mean', data: s.map(function (x) { return sec(x.mean_ms); }), showLine: false,
          pointStyle: 'rectRot', pointRadius: 5, borderColor: ink, backgroundColor: ink },
        { label: '平均 ± 3σ mean ± 3σ', data: s.map(function (x) {
            return [sec(Math.max(x.min_ms, x.mean_ms - 3 * x.sigma_ms)), sec(Math.min(x.max_ms, x.mean_ms + 3 * x.sigma_ms))]; }),
          backgroundColor: blue, grouped: false, barPercentage: 0.45 },
        { label: '最小–最大 min–max', data: s.map(function (x) { return [sec(x.min_ms), sec(x.max_ms)]; }),
          backgroundColor: grey, grouped: false, barPercentage: 0.8 }
      ] },
      options: { aspectRatio: 3.2, scales: { x: categoryAxis(canvas, labels, 40, 'ステップ step', true),
                                             y: { beginAtZero: true, title: title('秒 seconds (s)') } } }
    });
  }

  var draw = { 'chart-time': drawTime, 'chart-pareto': drawPareto, 'chart-steps': drawSteps, 'chart-stations': drawStations };
  var drawn = 0;
  canvases.forEach(function (canvas) {
    try {
      var chart = draw[canvas.id](canvas);
      var ticks = chart.scales[chart.options.indexAxis === 'y' ? 'y' : 'x'].ticks, labels = chart.data.labels;
      var shown = 0;
      for (var i = 0; i < ticks.length; ++i) if (ticks[i].label !== '' && ticks[i].label !== undefined) shown++;
      canvas.setAttribute('data-x-labels', shown + '/' + labels.length);
    } catch (e) {
      canvas.parentNode.appendChild(document.createTextNode('グラフを描けませんでした chart failed: ' + e));
    }
    var pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data, inked = 0;
    for (var k = 3; k < pixels.length; k += 4) if (pixels[k] !== 0) inked++;
    canvas.setAttribute('data-drawn-pixels', String(inked));
    if (inked > 0) drawn++;
  });
  sayThinned();
  // On paper the charts are drawn again at the page's width, so that
  // their texts keep their size.
  window.addEventListener('beforeprint', function () {
    Object.keys(Chart.instances).forEach(function (id) {
      var chart = Chart.instances[id], width = 700;
      chart.resize(width, Math.round(width / chart.options.aspectRatio));
    });
    sayThinned();
  });
  window.addEventListener('afterprint', function () {
    Object.keys(Chart.instances).forEach(function (id) { Chart.instances[id].resize(); });
    sayThinned();
  });
  done(drawn);
})();
)JS";

}  // namespace zel::report
