// The team's dashboard: Now, Trends, Stations, Passes and Alarms of one
// velkar-server. Every text from the server goes in as text, never as markup.

const views = ['now', 'trends', 'stations', 'passes', 'alarms'];
const kiosk = new URLSearchParams(location.search).has('kiosk');
const state = { now: null, alarms: { active: [], history: [], limits: false }, channels: [], chart: null };

const $ = (id) => document.getElementById(id);

function element(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (className) e.className = className;
  return e;
}

// --- The token of a private server: kept for this tab only ----------------

function token() { return sessionStorage.getItem('velkar-token') || ''; }

function headers() {
  const t = token();
  return t ? { Authorization: 'Token ' + t } : {};
}

function askToken() {
  const form = $('token-form');
  form.hidden = false;
  $('token').focus();
}

$('token-form').addEventListener('submit', (event) => {
  event.preventDefault();
  sessionStorage.setItem('velkar-token', $('token').value);
  $('token').value = '';
  $('token-form').hidden = true;
  startEvents();
  show(currentView());
});

async function api(path) {
  const answer = await fetch(path, { headers: headers(), cache: 'no-store' });
  if (answer.status === 401) {
    askToken();
    throw new Error('this server needs its token');
  }
  if (!answer.ok) throw new Error((await answer.text()).trim() || answer.statusText);
  return answer.json();
}

// --- Times: UTC in ISO forms ----------------------------------------------

function iso(ms) { return new Date(ms).toISOString().replace('.000Z', 'Z'); }

function ageText(ms) {
  let s = Math.max(0, Math.floor((Date.now() - ms) / 1000));
  if (s < 60) return `${s} s ago`;
  const m = Math.floor(s / 60); s %= 60;
  if (m < 60) return `${m} min ${s} s ago`;
  const h = Math.floor(m / 60);
  if (h < 48) return `${h} h ${m % 60} min ago`;
  return `${Math.floor(h / 24)} d ${h % 24} h ago`;
}

function parseTime(text) {
  const t = text.trim();
  if (!t) return null;
  const ms = Date.parse(/[zZ]|[+-]\d\d:?\d\d$/.test(t) ? t : t + 'Z');
  return Number.isNaN(ms) ? undefined : ms;
}

// --- Downloads of a view's range ------------------------------------------

function downloads(where, range) {
  for (const p of document.querySelectorAll(`.downloads[data-range="${where}"]`)) {
    p.replaceChildren();
    const query = new URLSearchParams();
    if (range && range.from !== undefined) query.set('from', iso(range.from));
    if (range && range.to !== undefined) query.set('to', iso(range.to));
    const q = query.toString() ? '?' + query : '';
    for (const [label, path, name] of [['Analysis CSV', '/api/records.csv', 'records.csv'],
      ['JSON lines', '/api/records.jsonl', 'records.jsonl'], ['Frame lines', '/api/frames', 'frames.txt']]) {
      const a = element('a', label);
      a.href = path + q;
      a.download = name;
      a.addEventListener('click', (event) => {
        if (!token()) return;  // a private server: the token goes as a header, never in the link
        event.preventDefault();
        fetch(path + q, { headers: headers() }).then((r) => r.blob()).then((blob) => {
          const url = URL.createObjectURL(blob);
          const save = element('a');
          save.href = url; save.download = name; save.click();
          setTimeout(() => URL.revokeObjectURL(url), 10000);
        });
      });
      p.append(a);
    }
  }
}

// --- Now ------------------------------------------------------------------

function alarmLevelOf(channel) {
  const a = state.alarms.active.find((x) => x.channel_index === channel);
  return a ? (a.level.startsWith('red') ? 'red' : 'yellow') : '';
}

function renderNow() {
  const now = state.now;
  const grid = $('now-grid');
  if (!now) {
    grid.replaceChildren(element('p', 'No beacon has been posted yet.', 'hint'));
    return;
  }
  $('now-onboard').textContent = now.onboard_time;
  $('now-received').textContent = now.reception_utc;
  $('now-stations').textContent = now.stations.map((s) => s.station).join(', ');
  const cells = now.channels.map((c, i) => {
    const cell = element('div', null, ('cell ' + alarmLevelOf(i)).trim());
    cell.setAttribute('role', 'row');
    cell.dataset.channel = i;
    for (const [text, cls] of [[c.name, 'name'], [c.text, 'value'], [c.unit, 'unit']]) {
      const part = element('span', text, cls);
      part.setAttribute('role', 'cell');
      cell.append(part);
    }
    return cell;
  });
  grid.replaceChildren(...cells);
  drawnOnce('velkar-now');
  tickAge();
  downloads('now', { from: now.reception_ms, to: now.reception_ms + 1 });
}

// A mark in the page's timeline when a view is first drawn with data.
function drawnOnce(name) {
  if (!performance.getEntriesByName(name).length) performance.mark(name);
}

function tickAge() {
  if (state.now) $('now-age').textContent = ageText(state.now.reception_ms);
}
setInterval(tickAge, 1000);

// --- Alarms ---------------------------------------------------------------

function alarmText(a) {
  return `${a.channel} ${a.level}: ${a.value_text}${a.unit ? ' ' + a.unit : ''} beyond ${a.limit_text}` +
    ` since ${a.reception_utc} (${a.stations.join(', ')})`;
}

function renderAlarms() {
  const banner = $('active-alarms');
  banner.replaceChildren(...state.alarms.active.map((a) => {
    const div = element('div', alarmText(a), 'alarm' + (a.level.startsWith('red') ? ' red' : ''));
    div.setAttribute('role', 'alert');
    return div;
  }));
  $('alarms-note').textContent = state.alarms.limits
    ? `${state.alarms.active.length} active; the history below, newest first.`
    : 'This server was started without --limits: no channel is judged.';
  const body = document.querySelector('#alarms-table tbody');
  body.replaceChildren(...(state.alarms.history || []).map((a) => {
    const tr = element('tr', null, a.active ? 'active' : '');
    for (const v of [a.channel, a.level, `${a.value_text} ${a.unit}`.trim(), a.limit_text, a.reception_utc,
      a.closed_utc || 'open', a.stations.join(', ')]) tr.append(element('td', v));
    return tr;
  }));
  if (state.now) renderNow();
}

// --- The live stream: Server-Sent Events read through fetch, so that a
// private server's token goes as a header ----------------------------------

let streamAbort = null;

async function startEvents() {
  if (streamAbort) streamAbort.abort();
  const abort = new AbortController();
  streamAbort = abort;
  const status = $('live-state');
  try {
    const answer = await fetch('/api/events', { headers: headers(), signal: abort.signal, cache: 'no-store' });
    if (answer.status === 401) { status.textContent = 'token needed'; askToken(); return; }
    if (!answer.ok || !answer.body) throw new Error(answer.statusText);
    status.textContent = 'live';
    const reader = answer.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffer = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += value;
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        let name = 'message'; const data = [];
        for (const line of block.split('\n')) {
          if (line.startsWith('event:')) name = line.slice(6).trim();
          else if (line.startsWith('data:')) data.push(line.slice(5).trimStart());
        }
        if (!data.length) continue;
        const payload = JSON.parse(data.join('\n'));
        if (name === 'now') { state.now = payload; renderNow(); }
        if (name === 'alarms') { state.alarms = payload; renderAlarms(); }
      }
    }
  } catch (error) {
    if (abort.signal.aborted) return;
  }
  if (streamAbort !== abort) return;
  status.textContent = 'reconnecting…';
  setTimeout(() => { if (streamAbort === abort) startEvents(); }, 1000);
}

// --- Trends ---------------------------------------------------------------

const defaultChannels = [44, 38, 40, 42];  // the voltages: one axis

async function channelPickers() {
  const box = $('trend-channels');
  if (box.children.length) return;
  if (!state.channels.length) state.channels = await api('/api/channels');
  if (box.children.length) return;
  const names = state.channels.map((c) => c.name);
  for (let i = 0; i < 8; i++) {
    const select = element('select');
    select.setAttribute('aria-label', `Channel ${i + 1}`);
    select.append(element('option', '—'));
    select.options[0].value = '';
    names.forEach((n, c) => {
      const o = element('option', `${c} ${n}`);
      o.value = String(c);
      if (defaultChannels[i] === c) o.selected = true;
      select.append(o);
    });
    box.append(select);
  }
}

async function trendRange() {
  const kind = document.querySelector('input[name="range"]:checked').value;
  const newest = state.now ? state.now.reception_ms : Date.now();
  if (kind === 'day') return { from: newest - 86400000, to: newest + 1 };
  if (kind === 'week') return { from: newest - 7 * 86400000, to: newest + 1 };
  if (kind === 'custom') {
    const from = parseTime($('trend-from').value), to = parseTime($('trend-to').value);
    if (from == null || to == null) throw new Error('from and to are ISO times, as 2018-05-12T14:00:00Z');
    return { from, to };
  }
  const passes = await api(`/api/passes?from=${iso(newest - 7 * 86400000)}&to=${iso(newest + 1)}`);
  if (!passes.length) return { from: newest - 3600000, to: newest + 1 };
  const last = passes[passes.length - 1];
  const pad = Math.max(1000, (last.end_ms - last.start_ms) * 0.02);
  return { from: last.start_ms - pad, to: last.end_ms + pad };
}

function drawBands(ctx, area, g, trend) {
  ctx.save();
  ctx.fillStyle = 'rgba(11, 87, 208, 0.06)';
  for (const p of trend.passes) {
    const x0 = g.toDomXCoord(p.start_ms), x1 = g.toDomXCoord(p.end_ms);
    ctx.fillRect(x0, area.y, Math.max(1, x1 - x0), area.h);
  }
  const first = trend.channels.find((c) => Object.keys(c.limits).length);
  if (first) {
    const y = (v) => g.toDomYCoord(v);
    const band = (lo, hi, colour) => {
      const top = hi === undefined ? area.y : y(hi), bottom = lo === undefined ? area.y + area.h : y(lo);
      ctx.fillStyle = colour;
      ctx.fillRect(area.x, Math.max(area.y, top), area.w, Math.min(area.y + area.h, bottom) - Math.max(area.y, top));
    };
    const l = first.limits;
    if (l.red_high !== undefined) band(l.red_high, undefined, 'rgba(179, 38, 30, 0.12)');
    if (l.yellow_high !== undefined) band(l.yellow_high, l.red_high, 'rgba(244, 180, 0, 0.15)');
    if (l.yellow_low !== undefined) band(l.red_low, l.yellow_low, 'rgba(244, 180, 0, 0.15)');
    if (l.red_low !== undefined) band(undefined, l.red_low, 'rgba(179, 38, 30, 0.12)');
  }
  ctx.restore();
}

// The readout beside the chart, made of elements: dygraphs' own legend
// writes style attributes, which the page's policy refuses.
let legendColours = {};
let legendIndex = {};  // each charted channel's number, by its name

// The beacon a point stands for, as the grid writes it: asked once per
// reception, after the pointer has rested a moment.
const beaconsAt = new Map();
let hoveredAt = null;
let hoverTimer = null;

function beaconAt(ms) {
  if (!beaconsAt.has(ms)) {
    if (beaconsAt.size >= 500) beaconsAt.clear();
    beaconsAt.set(ms, api(`/api/beacon?at=${iso(ms)}`).catch(() => null));
  }
  return beaconsAt.get(ms);
}

function legendItem(name, colour, text) {
  const item = element('span', null, 'item');
  const label = element('b', name);
  label.style.color = colour;
  item.append(label);
  if (text) item.append(document.createTextNode(` ${text}`));
  return item;
}

function showBeacon(x, beacon) {
  const parts = [element('span', iso(x), 'at')];
  for (const [name, colour] of Object.entries(legendColours)) {
    const channel = beacon.channels[legendIndex[name]];
    parts.push(legendItem(name, colour, channel ? `${channel.text} ${channel.unit}`.trim() : ''));
  }
  parts.push(element('span', `heard by ${beacon.stations.map((s) => s.station).join(', ')}`, 'heard'));
  $('trend-legend').replaceChildren(...parts);
}

function showLegend(x, points, unitOf) {
  const parts = [];
  if (x != null) parts.push(element('span', iso(x), 'at'));
  const values = Object.fromEntries(points.map((p) => [p.name, p.yval]));
  for (const [name, colour] of Object.entries(legendColours)) {
    const v = values[name];
    const shown = x != null && v != null && !Number.isNaN(v);
    parts.push(legendItem(name, colour, shown ? `${Number(v).toFixed(2)} ${unitOf[name] || ''}`.trim() : ''));
  }
  $('trend-legend').replaceChildren(...parts);
  // Then the beacon itself: its texts and the stations that heard it.
  hoveredAt = x;
  clearTimeout(hoverTimer);
  if (x == null) return;
  hoverTimer = setTimeout(async () => {
    const beacon = await beaconAt(x);
    if (hoveredAt === x && beacon) showBeacon(x, beacon);
  }, 80);
}

// dygraphs' rows from each channel's own points: where a channel has no
// point its cell is null (skipped), where its value is none NaN (a break);
// a row of NaN where a pass starts breaks every line.
function trendRows(trend) {
  const n = trend.channels.length;
  const byTime = new Map();
  trend.series.forEach((flat, c) => {
    let ms = 0;
    for (let k = 0; k < flat.length; k += 2) {
      ms += flat[k];
      let row = byTime.get(ms);
      if (!row) { row = [ms, ...Array(n).fill(null)]; byTime.set(ms, row); }
      row[c + 1] = flat[k + 1] === null ? NaN : flat[k + 1];
    }
  });
  const rows = [...byTime.values()];
  for (const ms of trend.breaks) rows.push([ms, ...Array(n).fill(NaN)]);
  rows.sort((a, b) => a[0] - b[0]);
  for (const row of rows) row[0] = new Date(row[0]);
  return rows;
}

async function drawTrends() {
  const status = $('trend-status');
  const chosen = [...$('trend-channels').querySelectorAll('select')].map((s) => s.value).filter((v) => v !== '');
  if (!chosen.length) { status.textContent = 'Choose a channel.'; return; }
  try {
    status.textContent = 'reading…';
    const range = await trendRange();
    const width = Math.max(200, Math.round($('trend-chart').clientWidth || 800));
    const trend = await api(`/api/trends?channels=${chosen.join(',')}&from=${iso(range.from)}&to=${iso(range.to)}&width=${width}`);
    status.textContent = `${trend.beacons} beacons, ${trend.passes.length} ${trend.passes.length === 1 ? "pass" : "passes"}, ${trend.from_utc} to ${trend.to_utc}`;
    downloads('trends', range);
    if (typeof Dygraph === 'undefined') { status.textContent += ' (the chart library is missing)'; return; }
    const rows = trendRows(trend);
    const units = [...new Set(trend.channels.map((c) => c.unit))];
    const series = {};
    trend.channels.forEach((c) => { if (units.length > 1 && c.unit === units[1]) series[c.name] = { axis: 'y2' }; });
    const unitOf = Object.fromEntries(trend.channels.map((c) => [c.name, c.unit]));
    if (state.chart) state.chart.destroy();
    // Without dygraphs' legend plugin: ours is showLegend.
    if (Dygraph.Plugins && Dygraph.PLUGINS) Dygraph.PLUGINS = Dygraph.PLUGINS.filter((p) => p !== Dygraph.Plugins.Legend);
    state.chart = new Dygraph($('trend-chart'), rows.length ? rows : [[new Date(range.from), ...trend.channels.map(() => null)]], {
      labels: ['UTC', ...trend.channels.map((c) => c.name)],
      labelsUTC: true,
      highlightCallback: (event, x, points) => showLegend(x, points, unitOf),
      unhighlightCallback: () => showLegend(null, [], unitOf),
      connectSeparatedPoints: true,  // a channel's points between another's; NaN breaks
      dateWindow: [range.from, range.to],
      series,
      ylabel: units[0] || '',
      y2label: units.length > 1 ? units[1] : '',
      axes: {
        x: { valueFormatter: (ms) => iso(ms), axisLabelWidth: 64 },
        y: { valueFormatter: (v, o, name) => `${Number(v).toFixed(2)} ${unitOf[name] || ''}`.trim() },
        y2: { valueFormatter: (v, o, name) => `${Number(v).toFixed(2)} ${unitOf[name] || ''}`.trim() },
      },
      underlayCallback: (ctx, area, g) => drawBands(ctx, area, g, trend),
    });
    const colours = state.chart.getColors();
    legendColours = Object.fromEntries(trend.channels.map((c, i) => [c.name, colours[i]]));
    legendIndex = Object.fromEntries(trend.channels.map((c) => [c.name, c.index]));
    beaconsAt.clear();
    showLegend(null, [], unitOf);
  } catch (error) {
    status.textContent = error.message;
  }
}

$('trends-form').addEventListener('submit', (event) => { event.preventDefault(); drawTrends(); });

// --- Stations and passes --------------------------------------------------

function cells(tr, values) {
  for (const [v, num] of values) tr.append(element('td', v, num ? 'num' : ''));
  return tr;
}

async function showStations() {
  const body = document.querySelector('#stations-table tbody');
  try {
    const list = await api('/api/stations.json');
    body.replaceChildren(...list.map((s) => cells(element('tr'), [[s.callsign], [s.locator], [s.beacons, true],
      [`${s.heard_alone} (${(100 * s.share_alone).toFixed(1)} %)`, true], [s.first_heard], [s.last_heard]])));
    drawnOnce('velkar-stations');
  } catch (error) {
    body.replaceChildren(cells(element('tr'), [[error.message]]));
  }
  downloads('all', null);
}

async function showPasses() {
  const body = document.querySelector('#passes-table tbody');
  const newest = state.now ? state.now.reception_ms : Date.now();
  try {
    const list = await api(`/api/passes?from=${iso(newest - 7 * 86400000)}&to=${iso(newest + 1)}`);
    body.replaceChildren(...list.reverse().map((p) => {
      const tr = cells(element('tr'), [[p.start_utc], [p.end_utc], [p.beacons, true],
        [p.stations.map((s) => `${s.station} (${s.beacons})`).join(', ')]]);
      const td = element('td');
      const a = element('a', 'CSV');
      a.href = `/api/records.csv?from=${encodeURIComponent(p.start_utc)}&to=${encodeURIComponent(iso(p.end_ms + 1))}`;
      td.append(a);
      tr.append(td);
      return tr;
    }));
    drawnOnce('velkar-passes');
  } catch (error) {
    body.replaceChildren(cells(element('tr'), [[error.message]]));
  }
}

// --- Views ----------------------------------------------------------------

function currentView() {
  const v = location.hash.slice(1);
  return views.includes(v) ? v : 'now';
}

function show(view) {
  if (kiosk) view = 'now';
  for (const v of views) $('view-' + v).hidden = v !== view;
  for (const a of document.querySelectorAll('nav a')) {
    if (a.dataset.view === view) a.setAttribute('aria-current', 'page'); else a.removeAttribute('aria-current');
  }
  if (view === 'trends') channelPickers().then(drawTrends).catch((e) => { $('trend-status').textContent = e.message; });
  if (view === 'stations') showStations();
  if (view === 'passes') showPasses();
  if (view === 'alarms') api('/api/alarms').then((a) => { state.alarms = a; renderAlarms(); }).catch(() => {});
}

if (kiosk) document.body.classList.add('kiosk');
window.addEventListener('hashchange', () => show(currentView()));
renderNow();
show(currentView());
startEvents();
