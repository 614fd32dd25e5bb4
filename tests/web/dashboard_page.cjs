// Opens the dashboard page in the system's Chromium (headless, through playwright-core), waits
// until it shows the expected instances and has charted a few snapshots, takes a screenshot and
// prints what a person would see as one JSON object on standard output.
//
//   node dashboard_page.cjs --url URL --chromium PATH --screenshot FILE --instances N --series S --points P
'use strict';

const fs = require('fs');
const path = require('path');
const { args, launch } = require('./page_common.cjs');

async function main() {
  const a = args();
  const expectInstances = Number(a.instances || 0);
  const expectSeries = Number(a.series || 1);
  const expectPoints = Number(a.points || 2);
  const timeout = Number(a.timeout || 30000);
  const problems = [];
  const browser = await launch(a.chromium, { width: 1280, height: 900 });
  const context = browser.context;
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
    page.on('pageerror', (e) => problems.push('pageerror: ' + e.message));
    page.on('requestfailed', (r) => problems.push('requestfailed: ' + r.url()));
    await page.goto(a.url, { waitUntil: 'load', timeout });
    await page.waitForFunction(
      ([n, series, points]) => {
        const cards = document.querySelectorAll('.card').length;
        const loot = document.getElementById('chart-loot');
        const attacks = document.getElementById('chart-attacks');
        return cards === n && Number(loot.dataset.series || 0) >= series &&
               Number(loot.dataset.points || 0) >= points && Number(attacks.dataset.points || 0) >= points;
      },
      [expectInstances, expectSeries, expectPoints],
      { timeout, polling: 200 });
    const seen = await page.evaluate(() => {
      // Pixels of the plotted lines: anything clearly brighter and more coloured than the panel.
      function inked(id) {
        const c = document.getElementById(id);
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let count = 0;
        for (let i = 0; i < data.length; i += 4) {
          const r = data[i], g = data[i + 1], b = data[i + 2], alpha = data[i + 3];
          if (alpha > 200 && Math.max(r, g, b) - Math.min(r, g, b) > 60) count++;
        }
        return count;
      }
      const cards = Array.from(document.querySelectorAll('.card')).map((card) => ({
        name: card.dataset.instance,
        freshness: card.dataset.freshness,
        badge: card.querySelector('.badge').textContent,
        noData: !card.querySelector('.nodata').hidden,
        text: card.textContent.replace(/\s+/g, ' ').trim(),
      }));
      const loot = document.getElementById('chart-loot');
      const attacks = document.getElementById('chart-attacks');
      return {
        title: document.title,
        connection: document.getElementById('conn').textContent,
        totals: {
          instances: document.getElementById('t-instances').textContent,
          attacks: document.getElementById('t-attacks').textContent,
          gold: document.getElementById('t-gold').textContent,
        },
        message: document.getElementById('message').hidden ? null : document.getElementById('message').textContent,
        cards,
        legend: Array.from(document.querySelectorAll('#legend span')).map((s) => s.textContent),
        chart: {
          lootSeries: Number(loot.dataset.series), lootPoints: Number(loot.dataset.points),
          attackSeries: Number(attacks.dataset.series), attackPoints: Number(attacks.dataset.points),
          lootInk: inked('chart-loot'), attackInk: inked('chart-attacks'),
        },
      };
    });
    if (a.screenshot) {
      fs.mkdirSync(path.dirname(a.screenshot), { recursive: true });
      await page.screenshot({ path: a.screenshot, fullPage: true });
    }
    seen.problems = problems;
    process.stdout.write(JSON.stringify(seen) + '\n');
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ error: String(e && e.stack || e) }) + '\n');
  process.exit(1);
});
