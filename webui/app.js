// The Sarvik window's page: talks to the program through the window's script bridge, or over
// HTTP with the address's token when opened in a browser (`sarvik gui --browser`). All text is
// inserted as text, never as markup.
'use strict';

(function () {
  const POLL_MS = 220;
  const LOG_CAP = 1000;          // lines kept (and shown) at most
  const CHART_POINTS = 360;      // loot-per-hour samples kept
  const LEVELS = { DEBUG: 10, GUI: 20, INFO: 20, WARNING: 30, ERROR: 40, CRITICAL: 50 };

  const $ = (id) => document.getElementById(id);
  const token = new URLSearchParams(location.search).get('token') || '';
  const native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sarvik;
  // The Windows window (WebView2): requests go out as messages with an id, answers come back
  // as messages {id, result}.
  const webview2 = !native && window.chrome && window.chrome.webview;
  const waiting = new Map();
  let nextId = 1;
  if (webview2) {
    webview2.addEventListener('message', (ev) => {
      let m = ev.data;
      try { if (typeof m === 'string') m = JSON.parse(m); } catch (e) { return; }
      const done = m && waiting.get(m.id);
      if (!done) return;
      waiting.delete(m.id);
      done(JSON.stringify(m.result));
    });
  }

  async function call(method, ...args) {
    try {
      let text;
      if (native) {
        text = await native.postMessage(JSON.stringify({ method, args }));
      } else if (webview2) {
        const id = nextId++;
        text = await new Promise((resolve) => {
          waiting.set(id, resolve);
          webview2.postMessage(JSON.stringify({ id, method, args }));
        });
      } else {
        const r = await fetch('/api/' + method, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Sarvik-Token': token },
          body: JSON.stringify(args),
        });
        if (r.status === 403) throw new Error("Ruxsat yo'q — sahifani dastur bergan manzil bilan oching");
        text = await r.text();
      }
      return JSON.parse(text);
    } catch (e) {
      return { ok: false, error: String((e && e.message) || e) };
    }
  }

  // ------------------------------------------------------------------ log
  const entries = [];
  let minLevel = LEVELS.INFO;
  const logBox = $('log');

  function lineNode(e) {
    const div = document.createElement('div');
    div.className = 'line ' + (e.level || 'INFO');
    const t = document.createElement('span');
    t.className = 't';
    t.textContent = e.time || '';
    div.appendChild(t);
    div.appendChild(document.createTextNode((e.level === 'GUI' ? '' : (e.level || '') + '  ') + (e.msg || '')));
    return div;
  }
  function visible(e) { return (LEVELS[e.level] || LEVELS.INFO) >= minLevel; }
  function trimLog() {
    while (logBox.childElementCount > LOG_CAP) logBox.removeChild(logBox.firstElementChild);
    logBox.dataset.lines = String(logBox.childElementCount);
  }
  function appendLogs(list) {
    if (!list || !list.length) return;
    for (const e of list) entries.push(e);
    if (entries.length > LOG_CAP) entries.splice(0, entries.length - LOG_CAP);
    const frag = document.createDocumentFragment();
    // Only the newest LOG_CAP can stay: a burst larger than that is not drawn at all.
    for (const e of list.slice(-LOG_CAP)) if (visible(e)) frag.appendChild(lineNode(e));
    logBox.appendChild(frag);
    trimLog();
    if ($('autoscroll').checked) logBox.scrollTop = logBox.scrollHeight;
  }
  function redrawLog() {
    logBox.textContent = '';
    const frag = document.createDocumentFragment();
    for (const e of entries) if (visible(e)) frag.appendChild(lineNode(e));
    logBox.appendChild(frag);
    trimLog();
    if ($('autoscroll').checked) logBox.scrollTop = logBox.scrollHeight;
  }
  $('log-level').addEventListener('change', (ev) => { minLevel = LEVELS[ev.target.value] || LEVELS.INFO; redrawLog(); });
  $('log-clear').addEventListener('click', () => { entries.length = 0; redrawLog(); });
  $('open-logs').addEventListener('click', async () => {
    const r = await call('open_logs');
    if (!r.ok) appendLogs([{ level: 'ERROR', msg: r.error || 'Log papkasini ochib bo\'lmadi', time: '' }]);
  });

  // ------------------------------------------------------------------ status, statistics, chart
  let lastStatus = '';
  const lootSeries = [];
  let lastStatsKey = '';

  function fmt(n) {
    if (typeof n !== 'number' || !isFinite(n)) return '—';
    return Math.round(n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  }
  function setStatus(text) {
    const el = $('status');
    el.textContent = text;
    el.className = 'status-badge' + (text === "To'xtadi" ? ' stopped' : (text && text !== 'Ulanmagan' && text !== 'Ulandi' ? ' running' : ''));
  }
  function card(label, value) {
    const d = document.createElement('div');
    d.className = 'card';
    const l = document.createElement('div'); l.className = 'label'; l.textContent = label;
    const v = document.createElement('div'); v.className = 'value'; v.textContent = value;
    d.appendChild(l); d.appendChild(v);
    return d;
  }
  function lootPerHour(s) {
    const loot = (s.gold_seen_total || 0) + (s.elixir_seen_total || 0) + (s.dark_seen_total || 0);
    const hours = (s.uptime_seconds || 0) / 3600;
    return hours > 0 ? loot / hours : 0;
  }
  function showStats(s) {
    if (!s) return;
    const key = JSON.stringify(s);
    if (key === lastStatsKey) return;
    lastStatsKey = key;
    const box = $('stat-cards');
    box.textContent = '';
    const rate = lootPerHour(s);
    [['Hujumlar', fmt(s.attacks)], ["O'tkazilgan", fmt(s.skips)], ['Xatolar', fmt(s.errors)],
     ['Oltin', fmt(s.gold_seen_total)], ['Eliksir', fmt(s.elixir_seen_total)], ['Qora eliksir', fmt(s.dark_seen_total)],
     ["O'lja / soat", fmt(rate)], ['Ish vaqti', s.uptime_human || '—']]
      .forEach(([l, v]) => box.appendChild(card(l, v)));
    lootSeries.push(rate);
    if (lootSeries.length > CHART_POINTS) lootSeries.splice(0, lootSeries.length - CHART_POINTS);
    drawChart();
  }
  function drawChart() {
    const c = $('loot-chart');
    const ctx = c.getContext('2d');
    const w = c.width, h = c.height, pad = 24;
    ctx.clearRect(0, 0, w, h);
    ctx.strokeStyle = '#2c3a47';
    ctx.lineWidth = 1;
    ctx.beginPath(); ctx.moveTo(pad, 4); ctx.lineTo(pad, h - pad); ctx.lineTo(w - 4, h - pad); ctx.stroke();
    c.dataset.points = String(lootSeries.length);
    if (!lootSeries.length) return;
    const max = Math.max(1, ...lootSeries);
    ctx.fillStyle = '#8b98a5';
    ctx.font = '10px sans-serif';
    ctx.fillText(fmt(max), pad + 4, 12);
    ctx.strokeStyle = '#e3b341';
    ctx.lineWidth = 2;
    ctx.beginPath();
    lootSeries.forEach((v, i) => {
      const x = pad + (lootSeries.length === 1 ? 0 : (i / (lootSeries.length - 1)) * (w - pad - 6));
      const y = (h - pad) - (v / max) * (h - pad - 16);
      if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
    });
    ctx.stroke();
  }

  // ------------------------------------------------------------------ devices and the start gate
  let gate = null;
  let savedSerial = '';
  let lastGateCheck = 0;

  function selectedSerial() { return $('device').value || ''; }
  function showGate(g) {
    gate = g || null;
    const box = $('gate');
    box.textContent = '';
    box.dataset.code = gate ? gate.code : '';
    const action = $('gate-action');
    action.hidden = true;
    if (!gate) return;
    const t = document.createElement('div'); t.className = 'title'; t.textContent = gate.title || '';
    const hint = document.createElement('div'); hint.className = 'hint small'; hint.textContent = gate.hint || '';
    box.appendChild(t); box.appendChild(hint);
    // A running bot's gate names the stop button, which is already beside it.
    const labels = { launch_emulator: 'Emulyatorni ishga tushirish', refresh: 'Yangilash', calibrate: 'Avto-kalibr' };
    if (gate.action && labels[gate.action]) {
      action.textContent = labels[gate.action];
      action.dataset.action = gate.action;
      action.hidden = false;
    }
    updateButtons();
  }
  function updateButtons() {
    const running = gate && gate.code === 'bot_running';
    $('start').disabled = !(gate && gate.can_start);
    $('stop').disabled = !running && !(lastStatus && lastStatus !== 'Ulanmagan' && lastStatus !== "To'xtadi" && lastStatus !== 'Ulandi');
  }
  let refreshing = false;
  async function refreshDevices() {
    refreshing = true;
    $('refresh').disabled = true;
    const before = selectedSerial();
    const r = await call('list_devices', before);
    $('refresh').disabled = false;
    refreshing = false;
    if (r.ok === false && r.error) return appendLogs([{ level: 'ERROR', msg: r.error, time: '' }]);
    savedSerial = r.saved_serial || savedSerial;
    const sel = $('device');
    sel.textContent = '';
    const ready = [];
    for (const d of r.devices || []) {
      const o = document.createElement('option');
      o.value = d.serial;
      o.textContent = d.label || d.serial;
      o.disabled = d.state !== 'device';
      sel.appendChild(o);
      if (d.state === 'device') ready.push(d.serial);
    }
    if (!sel.options.length) {
      const o = document.createElement('option');
      o.value = ''; o.textContent = 'Qurilma topilmadi';
      sel.appendChild(o);
    }
    sel.value = ready.includes(before) ? before : ready.includes(savedSerial) ? savedSerial : (ready[0] || '');
    showGate(r.gate);
  }
  async function refreshGate() {
    const r = await call('get_start_gate', selectedSerial());
    if (r.gate) showGate(r.gate);
  }
  $('device').addEventListener('change', refreshGate);
  $('refresh').addEventListener('click', refreshDevices);
  $('check').addEventListener('click', async () => {
    const r = await call('check_connection', selectedSerial());
    if (!r.ok && r.error) appendLogs([{ level: 'ERROR', msg: r.error, time: '' }]);
  });
  $('gate-action').addEventListener('click', async (ev) => {
    const a = ev.target.dataset.action;
    if (a === 'refresh') return refreshDevices();
    if (a === 'stop') return stopBot();
    if (a === 'calibrate') return autoCalibrate();
    if (a === 'launch_emulator') {
      const first = gate && gate.launchable && gate.launchable[0];
      const r = await call('launch_emulator', first ? first.id : '');
      if (!r.ok) appendLogs([{ level: 'ERROR', msg: r.error || 'Emulyator ishga tushmadi', time: '' }]);
    }
  });

  // ------------------------------------------------------------------ settings
  const form = $('settings');
  let dirty = false;
  let tokenStored = false;

  function get(obj, dotted) {
    return dotted.split('.').reduce((o, k) => (o && typeof o === 'object' ? o[k] : undefined), obj);
  }
  function put(obj, dotted, value) {
    const keys = dotted.split('.');
    let o = obj;
    for (const k of keys.slice(0, -1)) o = (o[k] = o[k] && typeof o[k] === 'object' ? o[k] : {});
    o[keys[keys.length - 1]] = value;
  }
  function fillSettings(config) {
    for (const el of form.elements) {
      if (!el.name) continue;
      const v = get(config, el.name);
      if (el.type === 'checkbox') el.checked = v === true;
      else if (el.name === 'telegram.bot_token') el.value = '';
      else if (v !== undefined && v !== null) el.value = String(v);
    }
    $('token-clear').checked = false;
    form.elements['telegram.bot_token'].placeholder = tokenStored ? "saqlangan — almashtirish uchun yangisini kiriting" : 'yo\'q';
    dirty = false;
  }
  function collectSettings() {
    const out = {};
    for (const el of form.elements) {
      if (!el.name) continue;
      if (el.type === 'checkbox') put(out, el.name, el.checked);
      else if (el.type === 'number') { if (el.value.trim() !== '') put(out, el.name, Number(el.value)); }
      else if (el.name === 'telegram.bot_token') { if (el.value.trim() !== '') put(out, el.name, el.value.trim()); }
      else put(out, el.name, el.value.trim());
    }
    if ($('token-clear').checked) put(out, 'telegram.bot_token', '');
    put(out, 'adb.serial', selectedSerial());
    return out;
  }
  function clearFieldErrors() {
    for (const el of form.querySelectorAll('.invalid')) el.classList.remove('invalid');
    for (const el of form.querySelectorAll('.field-error')) el.remove();
  }
  function showFieldErrors(fields) {
    for (const [name, why] of Object.entries(fields || {})) {
      const el = form.elements[name];
      const span = document.createElement('span');
      span.className = 'field-error';
      span.dataset.field = name;
      span.textContent = why;
      if (el && el.parentElement) { el.classList.add('invalid'); el.parentElement.appendChild(span); }
      else form.appendChild(span);
    }
  }
  async function saveSettings() {
    clearFieldErrors();
    const result = $('save-result');
    const r = await call('save_config', collectSettings());
    if (r.ok) {
      result.textContent = 'Saqlandi';
      result.className = 'small ok';
      dirty = false;
      const boot = await call('get_bootstrap');
      if (boot.config) { tokenStored = !!boot.telegram_token_set; fillSettings(boot.config); }
      loadReadiness();
    } else {
      result.textContent = 'Saqlanmadi: ' + (r.error || '?');
      result.className = 'small error';
      showFieldErrors(r.fields);
    }
    return !!r.ok;
  }
  form.addEventListener('input', () => { dirty = true; });
  form.addEventListener('submit', (ev) => { ev.preventDefault(); saveSettings(); });

  // ------------------------------------------------------------------ start, stop, calibration
  async function startBot() {
    $('start').disabled = true;
    if (dirty && !(await saveSettings())) { updateButtons(); return; }
    const r = await call('start_bot', { adb: { serial: selectedSerial() } });
    if (!r.ok) {
      appendLogs([{ level: 'ERROR', msg: r.error || 'Bot ishga tushmadi', time: '' }]);
      if (r.gate) showGate(r.gate);
    }
    await refreshGate();
  }
  async function stopBot() {
    const r = await call('stop_bot');
    if (!r.ok && r.error) appendLogs([{ level: 'WARNING', msg: r.error, time: '' }]);
  }
  async function autoCalibrate() {
    const r = await call('auto_calibrate', { adb: { serial: selectedSerial() } });
    if (r.error) appendLogs([{ level: 'WARNING', msg: r.error, time: '' }]);
  }
  $('start').addEventListener('click', startBot);
  $('stop').addEventListener('click', stopBot);
  $('auto-cal').addEventListener('click', autoCalibrate);
  $('manual-cal').addEventListener('click', async () => {
    const r = await call('calibrate', { adb: { serial: selectedSerial() } }, true);
    if (r.error) appendLogs([{ level: 'WARNING', msg: r.error, time: '' }]);
  });

  // ------------------------------------------------------------------ readiness
  async function loadReadiness() {
    const r = await call('get_readiness');
    const list = $('ready-list');
    list.textContent = '';
    const features = r.features || [];
    for (const f of features) {
      const li = document.createElement('li');
      li.className = f.status;
      li.textContent = f.message || f.name;
      list.appendChild(li);
    }
    const c = r.counts || {};
    $('ready-summary').textContent = features.length
      ? `${c.ready || 0} tayyor, ${c.not_calibrated || 0} sozlanmagan, ${c.disabled || 0} o'chirilgan (jami ${c.total || features.length}) · ${r.templates || 0} template, ${r.rois || 0} ROI`
      : (r.error || '');
    const next = features.find((f) => f.status === 'not_calibrated');
    $('ready-next').textContent = next
      ? `Keyingi qadam: «${next.name}»` + (next.screen ? ` — «${next.screen}» ekranini oching va «Avto-kalibr»ni bosing.` : ' — kalibrlang.')
      : (features.length ? 'Hamma kerakli narsa kalibrlangan.' : '');
  }
  $('ready-refresh').addEventListener('click', loadReadiness);

  // ------------------------------------------------------------------ polling
  async function poll() {
    const started = performance.now();
    const r = await call('poll_events');
    if (r.logs) appendLogs(r.logs);
    if (typeof r.status === 'string' && r.status !== lastStatus) {
      const was = lastStatus;
      lastStatus = r.status;
      setStatus(r.status);
      if (was && r.status === 'Ishlamoqda') refreshGate();
      updateButtons();
    }
    if (r.stats) showStats(r.stats);
    // The bot's own "To'xtadi" comes while its thread still ends, and its clean-up disconnects
    // a network device from adb: once stopped, the full refresh runs (again each second while
    // the gate still says the bot runs).
    if (gate && gate.code === 'bot_running' && (lastStatus === "To'xtadi" || lastStatus === 'Ulanmagan') &&
        started - lastGateCheck > 1000 && !refreshing) {
      lastGateCheck = started;
      refreshDevices();
    }
    $('bridge').textContent = r.ok === false ? 'aloqa yo\'q: ' + r.error : '';
    setTimeout(poll, Math.max(0, POLL_MS - (performance.now() - started)));
  }

  async function boot() {
    const b = await call('get_bootstrap');
    $('version').textContent = 'v' + (b.version || '?');
    document.title = 'Sarvik v' + (b.version || '?');
    if (b.reduced_motion) document.documentElement.classList.add('reduced-motion');
    tokenStored = !!b.telegram_token_set;
    savedSerial = get(b.config || {}, 'adb.serial') || '';
    fillSettings(b.config || {});
    poll();
    await refreshDevices();
    loadReadiness();
    document.body.dataset.ready = '1';
  }
  boot();
})();
