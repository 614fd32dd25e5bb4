// Sarvik dashboard page: polls /api/stats, shows the totals and one card per instance, and
// charts loot and attacks per instance from the snapshots it has seen (kept for this tab).
(function () {
  'use strict';

  var params = new URLSearchParams(window.location.search);
  var REFRESH_MS = Math.max(1, Number(params.get('refresh')) || 5) * 1000;
  var MAX_POINTS = 720;
  var STORAGE_KEY = 'sarvik-dashboard-history-v1';
  var COLORS = ['#58a6ff', '#3fb950', '#f0883e', '#db61a2', '#a5d6ff', '#e3b341', '#bc8cff', '#ff7b72',
                '#56d4dd', '#d2a8ff', '#7ee787', '#ffa657'];
  var FRESHNESS_TEXT = { fresh: 'Faol', stale: 'Sekinlashgan', offline: 'Oflayn' };

  var history = loadHistory();  // name -> [{t, loot, attacks}]
  var colorOf = {};
  var lastSnapshot = null;

  function $(id) { return document.getElementById(id); }

  function num(v) { return typeof v === 'number' && isFinite(v) ? v : 0; }

  // 1234567 -> "1 234 567"
  function fmt(v) {
    if (typeof v !== 'number' || !isFinite(v)) return '–';
    var neg = v < 0;
    var digits = String(Math.trunc(Math.abs(v)));
    var out = '';
    for (var i = 0; i < digits.length; i++) {
      if (i > 0 && (digits.length - i) % 3 === 0) out += '\u00a0';
      out += digits[i];
    }
    return (neg ? '-' : '') + out;
  }

  function fmtRate(v) {
    if (typeof v !== 'number' || !isFinite(v)) return '–';
    return (Math.abs(v) < 10 ? v.toFixed(1) : fmt(Math.round(v))) + ' / soat';
  }

  function fmtAge(s) {
    if (typeof s !== 'number' || !isFinite(s)) return 'noma\'lum';
    if (s < 90) return Math.round(s) + ' s oldin';
    if (s < 5400) return Math.round(s / 60) + ' daq oldin';
    return Math.round(s / 3600) + ' soat oldin';
  }

  function clock(t) {
    var d = new Date(t);
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
  }

  function loadHistory() {
    try {
      var saved = JSON.parse(window.sessionStorage.getItem(STORAGE_KEY) || '{}');
      return saved && typeof saved === 'object' ? saved : {};
    } catch (e) {
      return {};
    }
  }

  function saveHistory() {
    try { window.sessionStorage.setItem(STORAGE_KEY, JSON.stringify(history)); } catch (e) { /* full or off */ }
  }

  function colorFor(name) {
    if (!colorOf[name]) colorOf[name] = COLORS[Object.keys(colorOf).length % COLORS.length];
    return colorOf[name];
  }

  function setConn(kind, text) {
    var el = $('conn');
    el.className = 'conn conn-' + kind;
    el.textContent = text;
  }

  function setText(id, text) { $(id).textContent = text; }

  // ---------------------------------------------------------------------------------------

  function record(snapshot) {
    var now = Date.now();
    (snapshot.instances || []).forEach(function (inst) {
      if (!inst.has_data || !inst.stats) return;
      var s = inst.stats;
      var points = history[inst.name] || (history[inst.name] = []);
      points.push({
        t: now,
        loot: num(s.gold_seen_total) + num(s.elixir_seen_total) + num(s.dark_seen_total),
        attacks: num(s.attacks)
      });
      if (points.length > MAX_POINTS) points.splice(0, points.length - MAX_POINTS);
    });
    saveHistory();
  }

  function renderTotals(snapshot) {
    var t = snapshot.totals || {};
    setText('t-instances', fmt(snapshot.instance_count));
    setText('t-fresh', fmt(snapshot.fresh_count) + ' ta faol (taxminiy)');
    setText('t-attacks', fmt(t.attacks));
    setText('t-gold', fmt(t.gold_seen_total));
    setText('t-elixir', fmt(t.elixir_seen_total));
    setText('t-dark', fmt(t.dark_seen_total));
    setText('t-errors', fmt(t.errors));
    var msg = $('message');
    if (snapshot.message) {
      msg.textContent = snapshot.message;
      msg.hidden = false;
    } else {
      msg.hidden = true;
      msg.textContent = '';
    }
    setText('generated', 'Yangilandi: ' + (snapshot.generated_at || '?') + ' · papka: ' + (snapshot.logs_dir || '?'));
  }

  function addRow(dl, label, value, cls) {
    var dt = document.createElement('dt');
    dt.textContent = label;
    var dd = document.createElement('dd');
    dd.textContent = value;
    if (cls) dd.className = cls;
    dl.appendChild(dt);
    dl.appendChild(dd);
  }

  function renderCards(snapshot) {
    var box = $('instances');
    var template = $('card-template');
    box.textContent = '';
    (snapshot.instances || []).forEach(function (inst) {
      var card = template.content.firstElementChild.cloneNode(true);
      var freshness = FRESHNESS_TEXT[inst.freshness] ? inst.freshness : 'offline';
      card.classList.add(freshness);
      card.dataset.instance = inst.name;
      card.dataset.freshness = freshness;
      card.querySelector('.name').textContent = inst.name;
      card.querySelector('.name').style.borderLeft = '4px solid ' + colorFor(inst.name);
      card.querySelector('.name').style.paddingLeft = '8px';
      var badge = card.querySelector('.badge');
      badge.classList.add(freshness);
      badge.textContent = FRESHNESS_TEXT[freshness] + ' (taxminiy)';
      badge.title = 'Fayl oxirgi marta ' + fmtAge(inst.age_seconds) + ' yozilgan';
      var meta = card.querySelector('.meta');
      meta.textContent = inst.file + (inst.last_update_iso ? ' · ' + inst.last_update_iso + ' (' + fmtAge(inst.age_seconds) + ')' : '');
      var dl = card.querySelector('.grid');
      if (!inst.has_data || !inst.stats) {
        card.querySelector('.nodata').hidden = false;
      } else {
        var s = inst.stats;
        addRow(dl, 'Ishlash vaqti', typeof s.uptime_human === 'string' ? s.uptime_human : '–');
        addRow(dl, 'Hujumlar', fmt(num(s.attacks)));
        addRow(dl, 'Hujum / soat', fmtRate(inst.attacks_per_hour));
        addRow(dl, 'O\'tkazilgan bazalar', fmt(num(s.skips)));
        addRow(dl, 'Oltin (jami)', fmt(num(s.gold_seen_total)), 'gold');
        addRow(dl, 'Oltin / soat', fmtRate(inst.gold_per_hour), 'gold');
        addRow(dl, 'Eliksir (jami)', fmt(num(s.elixir_seen_total)), 'elixir');
        addRow(dl, 'Eliksir / soat', fmtRate(inst.elixir_per_hour), 'elixir');
        addRow(dl, 'Qora eliksir (jami)', fmt(num(s.dark_seen_total)), 'dark');
        addRow(dl, 'Qora eliksir / soat', fmtRate(inst.dark_per_hour), 'dark');
        addRow(dl, 'Oxirgi hujum', 'O=' + fmt(s.last_attack_gold) + ' E=' + fmt(s.last_attack_elixir) +
               ' D=' + fmt(s.last_attack_dark));
        addRow(dl, 'Xatolar', fmt(num(s.errors)));
        if (num(s.recoveries)) addRow(dl, 'Watchdog tiklanishlari', fmt(num(s.recoveries)));
        if (num(s.adb_reconnects)) addRow(dl, 'ADB qayta ulanishlari', fmt(num(s.adb_reconnects)));
        if (num(s.storage_full_stops)) addRow(dl, 'Idish to\'lib to\'xtagan', fmt(num(s.storage_full_stops)));
        if (num(s.buildings_upgraded)) addRow(dl, 'Bino ko\'tarildi', fmt(num(s.buildings_upgraded)));
      }
      box.appendChild(card);
    });
  }

  // ---------------------------------------------------------------------------------------

  function drawChart(canvas, key, names) {
    var dpr = window.devicePixelRatio || 1;
    var width = Math.max(200, canvas.clientWidth || 400);
    var height = Math.max(120, canvas.clientHeight || 220);
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(height * dpr);
    var ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, width, height);

    var left = 70, right = 12, top = 10, bottom = 26;
    var plotW = width - left - right, plotH = height - top - bottom;
    var tMin = Infinity, tMax = -Infinity, yMax = 0, total = 0, drawn = 0;
    names.forEach(function (name) {
      (history[name] || []).forEach(function (p) {
        tMin = Math.min(tMin, p.t);
        tMax = Math.max(tMax, p.t);
        yMax = Math.max(yMax, num(p[key]));
        total++;
      });
    });
    ctx.font = '11px system-ui, sans-serif';
    ctx.strokeStyle = '#2c3a47';
    ctx.fillStyle = '#8b98a5';
    ctx.lineWidth = 1;
    if (total === 0) {
      ctx.fillText('Hali nuqta yo\'q — ma\'lumot kelishi kutilmoqda', left, top + plotH / 2);
      canvas.dataset.points = '0';
      canvas.dataset.series = '0';
      return;
    }
    if (yMax <= 0) yMax = 1;
    var niceMax = niceCeil(yMax);
    if (tMax - tMin < 1000) { tMin -= 500; tMax += 500; }
    function x(t) { return left + (t - tMin) / (tMax - tMin) * plotW; }
    function y(v) { return top + plotH - v / niceMax * plotH; }

    for (var g = 0; g <= 4; g++) {
      var gv = niceMax * g / 4;
      var gy = y(gv);
      ctx.beginPath();
      ctx.moveTo(left, gy);
      ctx.lineTo(left + plotW, gy);
      ctx.stroke();
      ctx.textAlign = 'right';
      ctx.fillText(gv < 100 && Math.round(gv) !== gv ? gv.toFixed(1) : fmt(gv), left - 6, gy + 4);
    }
    ctx.textAlign = 'left';
    ctx.fillText(clock(tMin), left, height - 8);
    ctx.textAlign = 'center';
    if (plotW > 300) ctx.fillText(clock((tMin + tMax) / 2), left + plotW / 2, height - 8);
    ctx.textAlign = 'right';
    ctx.fillText(clock(tMax), left + plotW, height - 8);

    var series = 0;
    names.forEach(function (name) {
      var points = history[name] || [];
      if (!points.length) return;
      series++;
      ctx.strokeStyle = colorFor(name);
      ctx.fillStyle = colorFor(name);
      ctx.lineWidth = 2;
      ctx.beginPath();
      points.forEach(function (p, i) {
        var px = x(p.t), py = y(num(p[key]));
        if (i === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py);
        drawn++;
      });
      ctx.stroke();
      var last = points[points.length - 1];
      ctx.beginPath();
      ctx.arc(x(last.t), y(num(last[key])), 3, 0, Math.PI * 2);
      ctx.fill();
    });
    canvas.dataset.points = String(drawn);
    canvas.dataset.series = String(series);
  }

  function niceCeil(v) {
    var p = Math.pow(10, Math.floor(Math.log10(v)));
    var steps = [1, 2, 2.5, 5, 10];
    for (var i = 0; i < steps.length; i++) if (steps[i] * p >= v) return steps[i] * p;
    return 10 * p;
  }

  function renderCharts() {
    var names = Object.keys(history).filter(function (n) { return history[n] && history[n].length; });
    names.sort();
    drawChart($('chart-loot'), 'loot', names);
    drawChart($('chart-attacks'), 'attacks', names);
    var legend = $('legend');
    legend.textContent = '';
    names.forEach(function (name) {
      var item = document.createElement('span');
      var swatch = document.createElement('i');
      swatch.style.background = colorFor(name);
      item.appendChild(swatch);
      item.appendChild(document.createTextNode(name));
      legend.appendChild(item);
    });
    var points = 0;
    names.forEach(function (n) { points += history[n].length; });
    setText('chart-note', 'Grafik shu sahifa ochiq turganda yig\'iladi: ' + names.length + ' instans, ' + points +
            ' nuqta, har ' + Math.round(REFRESH_MS / 1000) + ' s da yangilanadi.');
  }

  function render(snapshot) {
    lastSnapshot = snapshot;
    renderTotals(snapshot);
    renderCards(snapshot);
    renderCharts();
  }

  function refresh() {
    fetch('/api/stats', { cache: 'no-store' })
      .then(function (r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        return r.json();
      })
      .then(function (snapshot) {
        record(snapshot);
        render(snapshot);
        setConn('ok', 'Ulangan');
      })
      .catch(function () {
        setConn('bad', 'Server bilan aloqa yo\'q');
      })
      .then(function () {
        window.setTimeout(refresh, REFRESH_MS);
      });
  }

  window.addEventListener('resize', function () { if (lastSnapshot) renderCharts(); });
  refresh();
})();
