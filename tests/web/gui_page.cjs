// Drives the GUI page in the system's Chromium (headless, through playwright-core) as a user
// does: waits for the device list, tries an invalid setting, saves a changed one, starts the
// bot, watches the log and the statistics while it farms, stops it, filters the log by level
// and checks the connection. Screenshots at the start and while farming; what was seen is
// printed as one JSON object on standard output.
//
//   node gui_page.cjs --url URL --chromium PATH --serial S --config FILE --gold N
//                     --shot-start FILE --shot-farming FILE [--timeout MS]
'use strict';

const fs = require('fs');
const { args, launch } = require('./page_common.cjs');

async function main() {
  const a = args();
  const timeout = Number(a.timeout || 120000);
  const seen = { problems: [], steps: [] };
  const browser = await launch(a.chromium, { width: 1280, height: 1000 });
  const context = browser.context;
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('console', (m) => { if (m.type() === 'error') seen.problems.push('console: ' + m.text()); });
    page.on('pageerror', (e) => seen.problems.push('pageerror: ' + e.message));
    page.on('requestfailed', (r) => seen.problems.push('requestfailed: ' + r.url()));
    const step = (name) => seen.steps.push(name);

    await page.goto(a.url, { waitUntil: 'load', timeout });
    await page.waitForSelector('body[data-ready="1"]', { timeout });
    await page.waitForFunction((serial) => [...document.querySelectorAll('#device option')].some((o) => o.value === serial),
                               a.serial, { timeout, polling: 100 });
    await page.waitForSelector('#gate[data-code="ok"]', { timeout });
    seen.selected = await page.$eval('#device', (s) => s.value);
    seen.gateTitle = await page.$eval('#gate .title', (e) => e.textContent);
    seen.startEnabled = await page.$eval('#start', (b) => !b.disabled);
    await page.screenshot({ path: a['shot-start'], fullPage: true });
    step('listed');

    // An invalid value: the reason is shown by the field and the file stays as it was.
    const before = fs.readFileSync(a.config, 'utf8');
    await page.fill('input[name="schedule.run_hours"]', '0');
    await page.click('#save');
    await page.waitForSelector('.field-error[data-field="schedule.run_hours"]', { timeout: 10000 });
    seen.invalidReason = await page.$eval('.field-error[data-field="schedule.run_hours"]', (e) => e.textContent);
    seen.invalidResult = await page.$eval('#save-result', (e) => e.textContent);
    seen.fileUnchangedAfterInvalid = fs.readFileSync(a.config, 'utf8') === before;
    await page.fill('input[name="schedule.run_hours"]', '');
    step('invalid');

    // A changed setting saved.
    await page.fill('input[name="loot_threshold.gold"]', String(a.gold));
    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('save-result').textContent === 'Saqlandi', null, { timeout: 10000 });
    seen.goldShown = await page.$eval('input[name="loot_threshold.gold"]', (e) => e.value);
    step('saved');

    // Start, then watch it farm.
    await page.click('#start');
    await page.waitForFunction(() => {
      const cards = [...document.querySelectorAll('#stat-cards .card')];
      const attacks = cards.find((c) => c.querySelector('.label').textContent === 'Hujumlar');
      return attacks && Number(attacks.querySelector('.value').textContent.replace(/\s/g, '')) >= 1 &&
             Number(document.getElementById('loot-chart').dataset.points) >= 2;
    }, null, { timeout, polling: 250 });
    seen.statusWhileFarming = await page.$eval('#status', (e) => e.textContent);
    // Auto-scroll keeps the newest line in view while lines arrive.
    seen.logAtBottom = await page.$eval('#log', (e) => e.scrollHeight - e.scrollTop - e.clientHeight < 4);
    seen.cards = await page.$$eval('#stat-cards .card', (cs) => cs.map((c) => [c.querySelector('.label').textContent, c.querySelector('.value').textContent]));
    seen.chartPoints = Number(await page.$eval('#loot-chart', (c) => c.dataset.points));
    seen.stopEnabled = await page.$eval('#stop', (b) => !b.disabled);
    await page.screenshot({ path: a['shot-farming'], fullPage: true });
    step('farming');

    await page.click('#stop');
    await page.waitForFunction(() => document.getElementById('status').textContent === "To'xtadi", null, { timeout: 60000, polling: 100 });
    await page.waitForFunction(() => document.getElementById('log').textContent.includes('Bot tugatildi.'), null, { timeout: 20000 });
    step('stopped');
    seen.log = await page.$eval('#log', (e) => [...e.querySelectorAll('.line')].map((l) => l.className.replace('line ', '') + ' ' + l.textContent));
    seen.logLines = Number(await page.$eval('#log', (e) => e.dataset.lines));
    // Once the bot's thread has ended the gate opens again.
    seen.startEnabledAfterStop = await page.waitForFunction(() => !document.getElementById('start').disabled, null,
                                                            { timeout: 15000, polling: 100 }).then(() => true, () => false);
    seen.gateAfterStop = await page.$eval('#gate', (g) => g.dataset.code + ': ' + g.textContent);

    // The level filter: only warnings and errors stay drawn, and every line comes back.
    await page.selectOption('#log-level', 'ERROR');
    seen.levelsAtErrorFilter = await page.$eval('#log', (e) => [...new Set([...e.querySelectorAll('.line')].map((l) => l.className.replace('line ', '')))]);
    seen.logLinesAtErrorFilter = Number(await page.$eval('#log', (e) => e.dataset.lines));
    await page.selectOption('#log-level', 'INFO');
    seen.logLinesAfterFilter = Number(await page.$eval('#log', (e) => e.dataset.lines));
    step('filtered');

    // The connection check: one screenshot of the device, its size in the log, the status.
    await page.click('#check');
    await page.waitForFunction(() => document.getElementById('log').textContent.includes('Ulandi! Ekran:'), null, { timeout: 30000 });
    seen.checkLine = await page.$eval('#log', (e) => [...e.querySelectorAll('.line')].map((l) => l.textContent).filter((t) => t.includes('Ulandi! Ekran:')).pop());
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Ulandi', null, { timeout: 5000, polling: 100 })
      .catch(() => {});
    seen.statusAfterCheck = await page.$eval('#status', (e) => e.textContent);
    step('checked');
  } catch (e) {
    seen.error = String(e && e.message || e);
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(seen));
}

main().catch((e) => { process.stdout.write(JSON.stringify({ error: String(e) })); process.exit(1); });
