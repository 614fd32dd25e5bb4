// The GUI page's memory while it polls for a long time: samples the JS heap, the number of
// DOM nodes, the log's lines and the chart's points every --every seconds for --minutes
// minutes and prints them as JSON lines (with the machine's load average: the machine may be
// shared).
//   node gui_memory.cjs --url URL --chromium PATH --minutes M --every S
'use strict';

const os = require('os');
const { args, launch } = require('./page_common.cjs');

async function main() {
  const a = args();
  const minutes = Number(a.minutes || 10);
  const every = Number(a.every || 30);
  const browser = await launch(a.chromium, { width: 1280, height: 1000 });
  try {
    const page = browser.context.pages()[0] || await browser.context.newPage();
    await page.goto(a.url, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="1"]');
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const until = Date.now() + minutes * 60000;
    const t0 = Date.now();
    while (Date.now() < until) {
      await new Promise((r) => setTimeout(r, every * 1000));
      await cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
      const lines = await page.$eval('#log', (e) => Number(e.dataset.lines));
      const points = await page.$eval('#loot-chart', (e) => Number(e.dataset.points));
      process.stdout.write(JSON.stringify({ s: Math.round((Date.now() - t0) / 1000), heap_mb: +(m.JSHeapUsedSize / 1048576).toFixed(2),
                                            nodes: m.Nodes, listeners: m.JSEventListeners, log_lines: lines, chart_points: points,
                                            load: +os.loadavg()[0].toFixed(1) }) + '\n');
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => { process.stdout.write(JSON.stringify({ error: String(e) }) + '\n'); process.exit(1); });
