// The page of report.html: a run's signals as linked time plots, its figures and record, or a
// sweep's table and pictures. Everything it shows comes from the page itself: the description in
// <script id="qel-meta"> (for a run with an overview of the whole run: per column, the lowest and
// highest value of 2048 buckets of rows) and, for a run, the logged rows after this script in
// blocks <script id="rows-K">: base64 of deflate of the block's doubles (little-endian; time,
// then every logged column), byte k of every value of a column together.
//
// What the page exposes for tests and for the console: window.qelReport, with `ready` (true once
// everything is drawn), `loadMs` (the script's own time), `readyMs` (from the start of loading
// the page to the first frame drawn), and for a run `charts` (each {title, uplot, columns}),
// `setView(min, max)` and `settled()` (promises that settle once every chart shows what it
// should), `view`, and `loadAll()` (every row, as one array per column, time first).
(function () {
  'use strict';

  const report = { ready: false, errors: [] };
  window.qelReport = report;
  const started = performance.now();
  const meta = JSON.parse(document.getElementById('qel-meta').textContent);
  const app = document.getElementById('app');
  app.textContent = '';

  // ---------------------------------------------------------------- small helpers

  function el(tag, attrs, children) {
    const node = document.createElement(tag);
    if (attrs) {
      for (const [key, value] of Object.entries(attrs)) {
        if (value === undefined || value === null || value === false) continue;
        if (key === 'text') node.textContent = value;
        else if (key === 'class') node.className = value;
        else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
        else node.setAttribute(key, value === true ? '' : value);
      }
    }
    for (const child of children || []) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  // Numbers as a person reads them: up to `digits` significant digits, no exponent between
  // 1e-4 and 1e6, no trailing zeros.
  function fmt(value, digits) {
    if (value === null || value === undefined) return '–';
    if (typeof value !== 'number') return String(value);
    if (!Number.isFinite(value)) return String(value);
    if (value === 0) return '0';
    const abs = Math.abs(value);
    if (abs >= 1e-4 && abs < 1e6) return String(Number(value.toPrecision(digits || 4)));
    return value.toExponential((digits || 4) - 1).replace(/\.?0+e/, 'e').replace('e+', 'e');
  }

  function withUnit(text, unit) {
    return unit ? text + ' ' + unit : text;
  }

  function axisLabel(name, unit) {
    return unit ? name + ' [' + unit + ']' : name;
  }

  function table(head, rows, cls) {
    return el('table', { class: cls || 'figures' }, [
      el('thead', null, [el('tr', null, head.map((h) => el('th', { text: h })))]),
      el('tbody', null, rows.map((r) => el('tr', null, r.map((c) => (c instanceof Node ? el('td', null, [c]) : el('td', { text: c })))))),
    ]);
  }

  function section(title, children, id) {
    return el('section', { id }, [el('h2', { text: title })].concat(children));
  }

  // Line colours of the PNG plot, so that both read alike; references are near black, dashed.
  const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2', '#17becf'];
  const REFERENCE_COLOUR = '#141414';

  function decodeBase64(text) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function status(summary) {
    const diverged = summary.status === 'diverged';
    return el('div', { class: 'status ' + (diverged ? 'diverged' : 'completed'), id: 'status' }, [
      el('strong', { text: diverged ? 'diverged' : summary.status || 'completed' }),
      diverged && summary.message ? el('span', { text: ': ' + summary.message + '; the signals end there' }) : null,
    ]);
  }

  // ---------------------------------------------------------------- a run

  async function inflate(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }

  // First index whose value is >= t.
  function lowerBound(values, t) {
    let lo = 0, hi = values.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (values[mid] < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function concat(arrays, length) {
    const out = new Float64Array(length);
    let at = 0;
    for (const a of arrays) { out.set(a, at); at += a.length; }
    return out;
  }

  function toPlotted(values) {
    const out = new Array(values.length);
    for (let i = 0; i < values.length; ++i) out[i] = Number.isFinite(values[i]) ? values[i] : null;
    return out;
  }

  async function runReport() {
    const summary = meta.summary || {};
    const width = meta.columns.length + 1;
    const blocks = meta.blocks || [];
    let rows = 0;
    for (const block of blocks) rows += block.rows;
    const firstTime = blocks.length ? blocks[0].firstTime : 0;
    const lastTime = blocks.length ? blocks[blocks.length - 1].lastTime : 1;
    const fullRange = [firstTime, lastTime > firstTime ? lastTime : firstTime + 1];

    // The overview: per column (time first) two numbers per bucket.
    let overview = null;
    if (meta.overview) {
      const bytes = decodeBase64(meta.overview.data);
      const values = new Float64Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 8);
      const k = meta.overview.buckets;
      overview = { buckets: k, column: (c) => values.subarray(c * 2 * k, (c + 1) * 2 * k) };
    }

    // The blocks of rows come after this script: they are read once the page is parsed, each
    // when a view first needs it, and kept.
    const parsed = new Promise((resolve) => {
      if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve);
      else resolve();
    });
    const decoded = new Array(blocks.length).fill(null);
    const decoding = new Array(blocks.length).fill(null);
    function decodeBlock(k) {
      if (!decoding[k]) {
        decoding[k] = (async () => {
          await parsed;
          const packed = decodeBase64(document.getElementById('rows-' + k).textContent);
          const bytes = await inflate(packed);
          const n = blocks[k].rows;
          const columns = [];
          // Byte p of every value of column c lies together: put each back in its double.
          for (let c = 0; c < width; ++c) {
            const column = new Float64Array(n);
            const out = new Uint8Array(column.buffer);
            for (let p = 0; p < 8; ++p) {
              const base = (c * 8 + p) * n;
              for (let r = 0, o = p; r < n; ++r, o += 8) out[o] = bytes[base + r];
            }
            columns.push(column);
          }
          decoded[k] = columns;
          return columns;
        })();
      }
      return decoding[k];
    }
    // The blocks holding the rows from the one before `min` to the one at or after `max`.
    function blocksFor(min, max) {
      let k0 = 0;
      while (k0 + 1 < blocks.length && blocks[k0 + 1].firstTime <= min) ++k0;
      let k1 = k0;
      while (k1 + 1 < blocks.length && blocks[k1].lastTime < max) ++k1;
      return [k0, k1];
    }
    report.loadAll = async () => {
      const all = await Promise.all(blocks.map((b, k) => decodeBlock(k)));
      report.columns = [];
      for (let c = 0; c < width; ++c) report.columns.push(concat(all.map((b) => b[c]), rows));
      return report.columns;
    };

    report.columnNames = ['time'].concat(meta.columns.map((c) => c.name));
    report.rows = rows;
    report.fullRange = fullRange;
    report.charts = [];
    let view = { min: fullRange[0], max: fullRange[1] };
    report.view = view;

    // What a chart draws of its columns between min and max at `pixels` columns of resolution,
    // or null while the rows it needs are not read yet:
    // - the overview, while it has a bucket for every two pixel columns or more;
    // - every row in view when there are at most two per pixel;
    // - else per bucket of rows its lowest and highest value in their order, at most one bucket
    //   per pixel.
    // One point beyond each end, so that lines reach the edges.
    function viewData(chartColumns, min, max, pixels) {
      if (overview) {
        const t = overview.column(0);
        const k = overview.buckets;
        let b0 = lowerBound(t, min) >> 1;
        let b1 = Math.min(k - 1, lowerBound(t, max) >> 1);
        if (b1 - b0 + 1 >= pixels / 2) {
          b0 = Math.max(0, b0 - 1);
          b1 = Math.min(k - 1, b1 + 1);
          return [Array.from(t.subarray(2 * b0, 2 * b1 + 2))].concat(chartColumns.map((c) => toPlotted(overview.column(c).subarray(2 * b0, 2 * b1 + 2))));
        }
      }
      if (blocks.length === 0) return [[]].concat(chartColumns.map(() => []));
      const [k0, k1] = blocksFor(min, max);
      const parts = [];
      let length = 0;
      for (let k = k0; k <= k1; ++k) {
        if (!decoded[k]) return null;
        parts.push(decoded[k]);
        length += blocks[k].rows;
      }
      const time = concat(parts.map((p) => p[0]), length);
      const i0 = Math.max(0, lowerBound(time, min) - 1);
      const i1 = Math.min(length - 1, lowerBound(time, max));
      const n = i1 - i0 + 1;
      const columns = chartColumns.map((c) => concat(parts.map((p) => p[c]), length));
      if (n <= 2 * pixels) {
        return [Array.from(time.subarray(i0, i1 + 1))].concat(columns.map((v) => toPlotted(v.subarray(i0, i1 + 1))));
      }
      const size = Math.ceil(n / pixels);
      const data = [[]].concat(columns.map(() => []));
      for (let b = i0; b <= i1; b += size) {
        const end = Math.min(i1 + 1, b + size);
        data[0].push(time[b], time[end - 1]);
        columns.forEach((v, j) => {
          let lo = NaN, hi = NaN, loAt = 0, hiAt = 0;
          for (let i = b; i < end; ++i) {
            const y = v[i];
            if (!Number.isFinite(y)) continue;
            if (!(y >= lo)) { lo = y; loAt = i; }
            if (!(y <= hi)) { hi = y; hiAt = i; }
          }
          if (Number.isNaN(lo)) data[j + 1].push(null, null);
          else if (loAt <= hiAt) data[j + 1].push(lo, hi);
          else data[j + 1].push(hi, lo);
        });
      }
      return data;
    }

    let applying = false;
    let generation = 0;
    let pending = Promise.resolve();
    // Shows min..max in every chart: at once with the rows at hand, and again once the rows it
    // needs are read. The promise settles when every chart shows what it should.
    function setView(min, max) {
      const full = fullRange[1] - fullRange[0];
      if (!(max > min)) return pending;
      const span = Math.min(max - min, full);
      if (min < fullRange[0]) { min = fullRange[0]; max = min + span; }
      if (max > fullRange[1]) { max = fullRange[1]; min = max - span; }
      view = { min, max };
      report.view = view;
      const g = ++generation;
      const draw = () => {
        let missing = false;
        applying = true;
        try {
          for (const chart of report.charts) missing = !chart.show(min, max) || missing;
        } finally {
          applying = false;
        }
        return missing;
      };
      if (draw()) {
        const [k0, k1] = blocksFor(min, max);
        const wanted = [];
        for (let k = k0; k <= k1; ++k) wanted.push(decodeBlock(k));
        pending = Promise.all(wanted).then(() => { if (g === generation) draw(); });
      } else {
        pending = Promise.resolve();
      }
      rangeText.textContent = 'showing ' + fmt(min, 6) + ' s to ' + fmt(max, 6) + ' s of ' + fmt(fullRange[0], 6) + ' s to ' + fmt(fullRange[1], 6) + ' s';
      return pending;
    }
    report.setView = setView;
    report.settled = () => pending;

    function zoom(factor, centre) {
      const c = centre === undefined ? (view.min + view.max) / 2 : centre;
      setView(c - (c - view.min) * factor, c + (view.max - c) * factor);
    }
    function pan(fraction) {
      const d = (view.max - view.min) * fraction;
      setView(view.min + d, view.max + d);
    }

    // One chart: its lines (column, label, reference) with one axis per unit.
    function makeChart(title, lines, container, height) {
      const units = [];
      for (const line of lines) if (!units.includes(line.unit)) units.push(line.unit);
      const scales = { x: { time: false } };
      const axes = [{ label: 'time [s]', scale: 'x', labelSize: 20, size: 44, values: (u, ticks) => ticks.map((t) => fmt(t, 6)) }];
      units.forEach((unit, i) => {
        scales['y' + i] = { auto: true };
        axes.push({
          scale: 'y' + i,
          side: i % 2 === 0 ? 3 : 1,
          label: units.length === 1 && lines.length > 0 ? axisLabel(lines[0].axisName || '', unit) || 'value' : (unit ? '[' + unit + ']' : 'no unit'),
          labelSize: 20,
          size: 72,
          grid: { show: i === 0 },
          values: (u, ticks) => ticks.map((t) => fmt(t, 5)),
        });
      });
      const series = [{ label: 'time [s]', value: (u, v) => (v === null || v === undefined ? '–' : fmt(v, 7)) }];
      let colour = 0;
      for (const line of lines) {
        series.push({
          label: withUnit(line.label, line.unit ? '[' + line.unit + ']' : ''),
          scale: 'y' + units.indexOf(line.unit),
          stroke: line.reference ? REFERENCE_COLOUR : COLOURS[colour++ % COLOURS.length],
          width: line.reference ? 1.8 : lines.length > 2 ? 1.2 : 1.5,
          dash: line.reference ? [8, 5] : undefined,
          paths: line.reference ? uPlot.paths.stepped({ align: 1 }) : undefined,
          points: { show: false },
          value: (u, v) => (v === null || v === undefined ? '–' : fmt(v, 6)),
        });
      }
      const chartColumns = lines.map((l) => l.column);
      const box = el('div', { class: 'chart' });
      container.append(box);
      const plotWidth = () => Math.max(320, Math.min(box.clientWidth || app.clientWidth || 1200, 1600));
      const opts = {
        title,
        width: plotWidth(),
        height: height || 240,
        scales,
        axes,
        series,
        legend: { live: true },
        cursor: {
          sync: { key: 'qel-time', setSeries: false },
          drag: { x: true, y: false, setScale: true },
          bind: {
            // A double click shows the whole run (uPlot's own would show only what is loaded).
            dblclick: () => () => { setView(fullRange[0], fullRange[1]); return null; },
          },
        },
        hooks: {
          setScale: [(u, key) => {
            if (key === 'x' && !applying) setView(u.scales.x.min, u.scales.x.max);
          }],
        },
      };
      const initial = viewData(chartColumns, view.min, view.max, opts.width) || [[]].concat(chartColumns.map(() => []));
      const u = new uPlot(opts, initial, box);
      const chart = {
        title,
        uplot: u,
        columns: chartColumns,
        // False while the rows it needs are not read: the chart then keeps what it drew.
        show(min, max) {
          const data = viewData(chartColumns, min, max, u.bbox.width / devicePixelRatio);
          if (!data) {
            u.setScale('x', { min, max });
            return false;
          }
          u.batch(() => {
            u.setData(data, false);
            u.setScale('x', { min, max });
            // Each value axis fits what is in view (and shown), not the whole run.
            units.forEach((unit, k) => {
              let lo = Infinity, hi = -Infinity;
              const x = data[0];
              lines.forEach((line, i) => {
                if (line.unit !== unit || u.series[i + 1].show === false) return;
                const ys = data[i + 1];
                for (let j = 0; j < ys.length; ++j) {
                  const y = ys[j];
                  if (y === null || x[j] < min || x[j] > max) continue;
                  if (y < lo) lo = y;
                  if (y > hi) hi = y;
                }
              });
              if (lo < hi) {
                const [a, b] = uPlot.rangeNum(lo, hi, 0.1, true);
                u.setScale('y' + k, { min: a, max: b });
              } else if (lo === hi) {
                // A flat line in the middle, its value readable on the axis.
                const pad = Math.abs(lo) > 1e-9 ? Math.abs(lo) * 0.05 : 1;
                u.setScale('y' + k, { min: lo - pad, max: hi + pad });
              }
            });
          });
          return true;
        },
        resize() { u.setSize({ width: plotWidth(), height: u.height }); },
        destroy() { u.destroy(); box.remove(); report.charts.splice(report.charts.indexOf(chart), 1); },
      };
      u.setScale('x', { min: view.min, max: view.max });
      // Wheel zooms about the pointer; shift + drag pans.
      u.over.addEventListener('wheel', (e) => {
        e.preventDefault();
        zoom(e.deltaY < 0 ? 0.8 : 1.25, u.posToVal(e.offsetX, 'x'));
      }, { passive: false });
      u.root.addEventListener('mousedown', (e) => {
        if (!e.shiftKey || e.button !== 0) return;
        e.stopPropagation();
        e.preventDefault();
        const startX = e.clientX;
        const startView = view;
        const perPixel = (startView.max - startView.min) / (u.bbox.width / devicePixelRatio);
        const move = (m) => {
          const d = (startX - m.clientX) * perPixel;
          setView(startView.min + d, startView.max + d);
        };
        const up = () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', up);
      }, true);
      report.charts.push(chart);
      return chart;
    }

    // ---- the page
    const columnUnit = (c) => (c > 0 ? meta.columns[c - 1].unit || '' : 's');
    const header = el('header', null, [
      el('h1', { text: meta.title || summary.scenario || 'run' }),
      meta.description && meta.description !== meta.title ? el('p', { class: 'description', text: meta.description }) : null,
      status(summary),
    ]);
    app.append(header);

    const rangeText = el('span', { class: 'range', id: 'range' });
    const fromInput = el('input', { type: 'number', step: 'any', 'aria-label': 'from (s)' });
    const toInput = el('input', { type: 'number', step: 'any', 'aria-label': 'to (s)' });
    const toolbar = el('div', { class: 'toolbar' }, [
      el('button', { text: 'whole run', title: 'show the whole run (or double-click a plot)', onclick: () => setView(fullRange[0], fullRange[1]) }),
      el('button', { text: 'zoom in', onclick: () => zoom(0.5) }),
      el('button', { text: 'zoom out', onclick: () => zoom(2) }),
      el('button', { text: '◀', title: 'earlier', onclick: () => pan(-0.5) }),
      el('button', { text: '▶', title: 'later', onclick: () => pan(0.5) }),
      el('label', null, ['from ', fromInput, ' to ', toInput, ' s ']),
      el('button', { text: 'show', onclick: () => setView(Number(fromInput.value), Number(toInput.value)) }),
      rangeText,
    ]);
    const help = el('p', { class: 'help', text:
      'Drag across a plot to zoom in on a time span, turn the mouse wheel to zoom about the pointer, shift + drag to pan, ' +
      'double-click for the whole run. All plots share the time axis. Click a legend entry to hide or show its line.' });
    const plots = el('div', { class: 'plots' });
    app.append(section('Signals', [toolbar, help, plots], 'signals'));

    for (const panel of meta.panels) {
      const lines = panel.lines.map((l) => ({ column: l.column + 1, label: l.label, unit: panel.unit, reference: l.reference, axisName: panel.title }));
      const box = el('div', { class: 'panel' });
      plots.append(box);
      if (panel.timeRange) {
        box.append(el('button', {
          class: 'panel-range',
          text: 'zoom to ' + fmt(panel.timeRange[0], 6) + '–' + fmt(panel.timeRange[1], 6) + ' s, as in plot.png',
          onclick: () => setView(panel.timeRange[0], panel.timeRange[1]),
        }));
      }
      makeChart(panel.title, lines, box);
    }

    // Any logged column, in a plot of its own: one axis per unit.
    const chosenBox = el('div', { class: 'panel chosen' });
    let chosenChart = null;
    const checks = [];
    function redrawChosen() {
      if (chosenChart) chosenChart.destroy();
      chosenChart = null;
      const picked = checks.filter((c) => c.input.checked);
      if (picked.length === 0) return;
      const lines = picked.map((c) => ({ column: c.column, label: meta.columns[c.column - 1].name, unit: columnUnit(c.column), reference: c.reference }));
      chosenChart = makeChart('Chosen signals', lines, chosenBox, 280);
      setView(view.min, view.max);
    }
    const referenceColumns = new Set();
    for (const panel of meta.panels) for (const l of panel.lines) if (l.reference) referenceColumns.add(l.column + 1);
    const chooser = el('div', { class: 'chooser' });
    meta.signals.forEach((signal) => {
      const group = el('div', { class: 'signal' }, [el('span', { class: 'signal-name', text: withUnit(signal.name, signal.unit ? '[' + signal.unit + ']' : '') })]);
      for (let e = 0; e < signal.width; ++e) {
        const column = signal.firstColumn + e + 1;
        const input = el('input', { type: 'checkbox', 'data-column': meta.columns[column - 1].name, onchange: redrawChosen });
        checks.push({ input, column, reference: referenceColumns.has(column) });
        group.append(el('label', null, [input, signal.width > 1 ? '[' + e + ']' : 'show']));
      }
      chooser.append(group);
    });
    app.append(section('Every logged signal', [el('p', { class: 'help', text: 'Tick signals to plot them together below, on the same time axis; each unit has an axis of its own.' }), chooser, chosenBox], 'chooser'));

    // ---- figures
    const TIME_KEYS = new Set(['stepTime', 'riseTime', 'settlingTime', 'disturbanceTime', 'recoveryTime']);
    const SKIP = new Set(['name', 'unit', 'reference', 'measured']);
    const figureSections = [];
    for (const item of summary.analysis || []) {
      const rowsOut = [];
      for (const [key, value] of Object.entries(item)) {
        if (SKIP.has(key)) continue;
        if (value !== null && typeof value === 'object') continue;
        let unit = '';
        let shown = value;
        if (TIME_KEYS.has(key)) unit = 's';
        else if (key.endsWith('Percent')) unit = '%';
        else if (typeof value === 'number' && ['initialValue', 'targetValue', 'finalReference', 'finalMeasured', 'band', 'stepError', 'peakDeviation', 'steadyStateError'].includes(key)) unit = item.unit || '';
        if (unit === 's' && typeof value === 'number' && key !== 'stepTime' && key !== 'disturbanceTime') {
          shown = fmt(value * 1e3, 4);
          unit = 'ms';
        } else {
          shown = fmt(value, 6);
        }
        // As the run's text says it: a disturbance that stayed inside the band has no recovery.
        if (key === 'recoveryTime' && value === 0) shown = 'never left the band', unit = '';
        rowsOut.push([key, value === null ? 'not reached' : withUnit(shown, unit)]);
      }
      figureSections.push(el('h3', { text: item.name + ': ' + item.reference + ' → ' + item.measured + (item.unit ? ' [' + item.unit + ']' : '') }));
      figureSections.push(table(['figure', 'value'], rowsOut));
    }
    if (summary.finalValues) {
      const finals = Object.entries(summary.finalValues).map(([name, value]) => {
        const c = report.columnNames.indexOf(name);
        return [name, withUnit(fmt(value, 8), c >= 0 ? columnUnit(c) : '')];
      });
      figureSections.push(el('h3', { text: 'last logged values' }));
      figureSections.push(table(['signal', 'value'], finals));
    }
    app.append(section('Figures', figureSections.length ? figureSections : [el('p', { text: 'The scenario names nothing to analyse.' })], 'figures'));

    // ---- the run record
    const record = summary.run || {};
    const recordRows = [
      ['status', summary.status + (summary.message ? ': ' + summary.message : '')],
      ['program', record.program || '–'],
      ['scenario', (summary.scenario || '') + (record.scenarioFile ? ' (' + record.scenarioFile + ')' : ' (built-in default)')],
      ['scenario SHA-256', record.scenarioSha256 || '–'],
      ['settings (--set)', record.settings && record.settings.length ? record.settings.join('  ') : 'none'],
      ['resumed from', record.resumedFrom || '–'],
      ['solver', summary.solver + ', fixed step ' + fmt(summary.stepSize, 6) + ' s'],
      ['simulated', fmt(summary.startTime, 6) + ' s to ' + fmt(summary.stopTime, 6) + ' s, ' + summary.steps + ' steps'],
      ['wall time', fmt(summary.wallSeconds, 3) + ' s (' + fmt(summary.simulatedSecondsPerWallSecond, 3) + ' simulated s per s)'],
    ];
    const plugins = (record.plugins || []).map((p) => [p.block, p.model, p.file, p.sha256]);
    const budget = meta.budget || {};
    const dataText = budget.bucketRows > 1
      ? 'This report holds the signals at reduced detail: ' + budget.rows + ' logged rows exceed its budget of ' + budget.maxValues +
        ' values, so it keeps the lowest and highest value of every ' + budget.bucketRows + ' rows. Every sample is in signals.csv and signals.mat.'
      : 'This report holds every logged sample (' + rows + ' rows of ' + (width - 1) + ' signals, as doubles). A plot draws at most two points per ' +
        'pixel column and line (the lowest and highest sample under it, in their order) and every sample once there are at most two per pixel.';
    app.append(section('Run record', [
      table(['', ''], recordRows, 'record'),
      plugins.length ? el('h3', { text: 'plug-ins' }) : null,
      plugins.length ? table(['block', 'model', 'file', 'SHA-256'], plugins, 'record') : null,
      el('p', { class: 'help', id: 'budget', text: dataText }),
    ], 'record'));

    await setView(view.min, view.max);
    window.addEventListener('resize', () => {
      for (const chart of report.charts) chart.resize();
      setView(view.min, view.max);
    });
  }

  // ---------------------------------------------------------------- a sweep

  // Viridis-like colours from low (0) to high (1).
  const RAMP = [[68, 1, 84], [59, 82, 139], [33, 145, 140], [94, 201, 98], [253, 231, 37]];
  function rampColour(f) {
    const x = Math.max(0, Math.min(1, f)) * (RAMP.length - 1);
    const i = Math.min(Math.floor(x), RAMP.length - 2);
    const t = x - i;
    const c = RAMP[i].map((v, k) => Math.round(v + (RAMP[i + 1][k] - v) * t));
    return 'rgb(' + c.join(',') + ')';
  }

  function canvasOf(width, height) {
    const canvas = el('canvas', { width: Math.round(width * devicePixelRatio), height: Math.round(height * devicePixelRatio) });
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    const ctx = canvas.getContext('2d');
    ctx.scale(devicePixelRatio, devicePixelRatio);
    ctx.font = '12px sans-serif';
    return { canvas, ctx };
  }

  function heatMap(metric, m, px, py, rows, best) {
    const nx = px.values.length, ny = py.values.length;
    const cell = Math.max(28, Math.min(64, Math.floor(560 / Math.max(nx, ny))));
    const left = 90, top = 16, bottom = 60, bar = 70;
    const w = left + nx * cell + bar + 20, h = top + ny * cell + bottom;
    const { canvas, ctx } = canvasOf(w, h);
    const value = new Array(nx * ny).fill(null);
    for (const row of rows) {
      if (row.status !== 'ok') continue;
      value[row.index] = row.metrics[m];
    }
    const finite = value.filter((v) => v !== null && Number.isFinite(v));
    const lo = Math.min(...finite), hi = Math.max(...finite);
    const scale = (v) => (hi > lo ? (v - lo) / (hi - lo) : 0.5);
    for (let i = 0; i < nx; ++i) {
      for (let j = 0; j < ny; ++j) {
        const v = value[i * ny + j];
        const x = left + i * cell, y = top + (ny - 1 - j) * cell;
        ctx.fillStyle = v === null || !Number.isFinite(v) ? '#bbb' : rampColour(scale(v));
        ctx.fillRect(x, y, cell, cell);
        if (v !== null && Number.isFinite(v)) {
          ctx.fillStyle = scale(v) > 0.6 ? '#000' : '#fff';
          ctx.textAlign = 'center';
          ctx.textBaseline = 'middle';
          ctx.font = (cell < 40 ? 9 : 11) + 'px sans-serif';
          ctx.fillText(fmt(v, 3), x + cell / 2, y + cell / 2);
        }
        if (best !== null && best === i * ny + j) {
          ctx.strokeStyle = '#e00';
          ctx.lineWidth = 3;
          ctx.strokeRect(x + 1.5, y + 1.5, cell - 3, cell - 3);
        }
      }
    }
    ctx.fillStyle = '#222';
    ctx.font = '12px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    px.values.forEach((v, i) => ctx.fillText(fmt(v, 4), left + i * cell + cell / 2, top + ny * cell + 4));
    ctx.fillText(px.name, left + nx * cell / 2, top + ny * cell + 24);
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    py.values.forEach((v, j) => ctx.fillText(fmt(v, 4), left - 6, top + (ny - 1 - j) * cell + cell / 2));
    ctx.save();
    ctx.translate(14, top + ny * cell / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textAlign = 'center';
    ctx.fillText(py.name, 0, 0);
    ctx.restore();
    // Colour bar.
    const bx = left + nx * cell + 16, bh = ny * cell;
    for (let k = 0; k < bh; ++k) {
      ctx.fillStyle = rampColour(1 - k / bh);
      ctx.fillRect(bx, top + k, 14, 1);
    }
    ctx.fillStyle = '#222';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    if (finite.length) {
      ctx.fillText(fmt(hi, 3), bx + 18, top + 6);
      ctx.fillText(fmt(lo, 3), bx + 18, top + bh - 6);
    }
    canvas.title = metric;
    return canvas;
  }

  function histogram(metric, values, markers) {
    const w = 420, h = 230, left = 50, right = 12, top = 12, bottom = 46;
    const { canvas, ctx } = canvasOf(w, h);
    const finite = values.filter((v) => v !== null && Number.isFinite(v));
    if (!finite.length) return canvas;
    let lo = Math.min(...finite), hi = Math.max(...finite);
    if (!(hi > lo)) { lo -= 0.5; hi += 0.5; }
    const bins = Math.max(5, Math.min(40, Math.ceil(Math.sqrt(finite.length))));
    const counts = new Array(bins).fill(0);
    for (const v of finite) counts[Math.min(bins - 1, Math.floor((v - lo) / (hi - lo) * bins))]++;
    const top1 = Math.max(...counts);
    const pw = w - left - right, ph = h - top - bottom;
    const X = (v) => left + (v - lo) / (hi - lo) * pw;
    ctx.fillStyle = '#1f77b4';
    counts.forEach((c, i) => {
      const bh = c / top1 * ph;
      ctx.fillRect(left + i * pw / bins + 0.5, top + ph - bh, pw / bins - 1, bh);
    });
    ctx.strokeStyle = '#222';
    ctx.strokeRect(left, top, pw, ph);
    ctx.fillStyle = '#222';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    for (let k = 0; k <= 4; ++k) ctx.fillText(fmt(lo + (hi - lo) * k / 4, 3), left + pw * k / 4, top + ph + 4);
    ctx.fillText(metric, left + pw / 2, top + ph + 24);
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    ctx.fillText(String(top1), left - 4, top + 6);
    ctx.fillText('0', left - 4, top + ph);
    (markers || []).forEach(([label, v]) => {
      if (v === undefined || v === null) return;
      ctx.strokeStyle = '#d62728';
      ctx.setLineDash([4, 3]);
      ctx.beginPath();
      ctx.moveTo(X(v), top);
      ctx.lineTo(X(v), top + ph);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = '#d62728';
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillText(label, X(v) + 2, top + 2);
    });
    return canvas;
  }

  function sweepReport() {
    const rows = meta.rows;
    const parameters = meta.parameters;
    const metrics = meta.metrics;
    const best = meta.objective && meta.objective.best ? meta.objective.best.index : null;
    app.append(el('header', null, [
      el('h1', { text: meta.name }),
      meta.description ? el('p', { class: 'description', text: meta.description }) : null,
      el('div', { class: 'status ' + (meta.counts.failed || meta.counts.missing ? 'diverged' : 'completed'), id: 'status' }, [
        el('strong', { text: meta.counts.points + ' points' }),
        el('span', { text: ': ' + meta.counts.ok + ' ok, ' + meta.counts.failed + ' failed, ' + meta.counts.missing + ' missing' }),
      ]),
    ]));

    const about = [
      ['scenario', meta.scenario || 'built-in default'],
      ['design', meta.design],
      ['parameters', parameters.map((p) => p.name + (p.log ? ' (log)' : '')).join(', ')],
      ['metrics', metrics.join(', ')],
    ];
    const bestParts = [];
    if (meta.objective) {
      const goal = (meta.objective.minimize ? 'minimum of ' : 'maximum of ') + meta.objective.metric;
      if (best !== null) {
        const b = meta.objective.best;
        const row = rows.find((r) => r.index === best);
        bestParts.push(el('p', { class: 'best', id: 'best' }, [
          el('strong', { text: 'best point (' + goal + '): ' }),
          'point ' + best + ', ' + Object.entries(b.parameters).map(([k, v]) => k + ' = ' + fmt(v, 8)).join(', ') + ': ' + fmt(b.value, 6) + ' ',
          row && row.link ? el('a', { href: row.link, text: 'run report' }) : null,
        ]));
      } else {
        bestParts.push(el('p', { class: 'best', id: 'best', text: 'no point has a value of ' + meta.objective.metric }));
      }
    }
    app.append(section('Sweep', [table(['', ''], about, 'record')].concat(bestParts), 'about'));

    // Pictures.
    const pictures = [];
    if (meta.counts.ok > 0) {
      if (meta.design === 'monteCarlo') {
        metrics.forEach((metric, m) => {
          const values = rows.filter((r) => r.status === 'ok').map((r) => r.metrics[m]);
          const p = meta.percentiles && meta.percentiles[metric];
          const markers = p ? [['p5', p.p5], ['p50', p.p50], ['p95', p.p95]] : [];
          pictures.push(el('figure', null, [histogram(metric, values, markers), el('figcaption', { text: metric })]));
        });
      } else if (parameters.length === 1) {
        const p = parameters[0];
        metrics.forEach((metric, m) => {
          const box = el('figure');
          pictures.push(box);
          const x = p.values;
          const y = new Array(x.length).fill(null);
          for (const r of rows) if (r.status === 'ok' && Number.isFinite(r.metrics[m])) y[r.index] = r.metrics[m];
          requestAnimationFrame(() => {
            void new uPlot({
              title: metric, width: 440, height: 240,
              scales: { x: { time: false, distr: p.log ? 3 : 1 } },
              axes: [{ label: p.name, values: (u, t) => t.map((v) => fmt(v, 4)) }, { label: metric, size: 70, values: (u, t) => t.map((v) => fmt(v, 4)) }],
              series: [{ label: p.name }, { label: metric, stroke: COLOURS[0], width: 1.5, points: { show: true, size: 6 } }],
            }, [x, y], box);
          });
        });
      } else if (parameters.length === 2) {
        metrics.forEach((metric, m) => {
          pictures.push(el('figure', null, [heatMap(metric, m, parameters[0], parameters[1], rows, best !== null && meta.objective.metric === metric ? best : null), el('figcaption', { text: metric })]));
        });
      }
    }
    if (pictures.length) {
      app.append(section('Pictures', [el('div', { class: 'pictures' }, pictures),
        parameters.length === 2 && best !== null ? el('p', { class: 'help', text: 'The best point is outlined in red in the heat map of ' + meta.objective.metric + '; grey cells have no value.' }) : null], 'pictures'));
    }

    // The table of points, sortable by any column.
    const head = ['index'].concat(parameters.map((p) => p.name), metrics, ['status', 'message']);
    const cells = rows.map((r) => [r.index].concat(r.parameters, r.metrics, [r.status, r.message]));
    const tbody = el('tbody');
    let sortColumn = 0, ascending = true;
    function fill() {
      const order = cells.map((c, i) => i);
      order.sort((a, b) => {
        const x = cells[a][sortColumn], y = cells[b][sortColumn];
        const xn = x === null || x === undefined, yn = y === null || y === undefined;
        if (xn || yn) return xn === yn ? a - b : xn ? 1 : -1;   // no value last, either way
        const d = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
        return (ascending ? d : -d) || a - b;
      });
      tbody.textContent = '';
      for (const i of order) {
        const r = rows[i];
        const tr = el('tr', { class: (r.index === best ? 'best-row ' : '') + (r.status !== 'ok' ? 'failed' : ''), 'data-index': r.index },
          cells[i].map((v, k) => el('td', { text: k === 0 || typeof v !== 'number' ? (v === null ? '–' : String(v)) : fmt(v, 6), class: typeof v === 'number' ? 'num' : null })));
        if (r.link) {
          tr.firstChild.textContent = '';
          tr.firstChild.append(el('a', { href: r.link, text: String(r.index), title: 'the run report of this point' }));
        }
        tbody.append(tr);
      }
    }
    const ths = head.map((h, k) => el('th', {
      text: h,
      title: 'sort by ' + h,
      onclick: () => {
        ascending = sortColumn === k ? !ascending : true;
        sortColumn = k;
        ths.forEach((t, j) => t.setAttribute('aria-sort', j === k ? (ascending ? 'ascending' : 'descending') : 'none'));
        fill();
      },
    }));
    fill();
    app.append(section('Points', [
      el('p', { class: 'help', text: 'Click a column heading to sort by it (again to reverse).' + (meta.keepOutputs ? ' An index links to the run report of its point.' : '') }),
      el('div', { class: 'table-box' }, [el('table', { class: 'points', id: 'points' }, [el('thead', null, [el('tr', null, ths)]), tbody])]),
    ], 'table'));
    report.sort = (k, up) => { sortColumn = k; ascending = up; fill(); };
  }

  function failed(e) {
    report.errors.push(String((e && e.stack) || e));
    app.append(el('p', { class: 'status diverged', text: 'This report could not be shown: ' + e }));
    throw e;
  }
  let shown;
  try {
    shown = Promise.resolve(meta.kind === 'sweep' ? sweepReport() : runReport());
  } catch (e) {
    shown = Promise.reject(e);
  }
  shown.then(() => {
    report.loadMs = performance.now() - started;
    // Ready once the first frame with everything is drawn.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      report.readyMs = performance.now();
      report.ready = true;
    }));
  }, failed);
})();
