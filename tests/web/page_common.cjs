// What the page scripts share: "--name value" arguments and Chromium started as the tests need
// it (the system's binary, headless, a fresh profile, the sandbox off only as root).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

function args() {
  const out = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

// The browser context and its profile folder (removed by close()).
async function launch(chromiumPath, viewport) {
  const { chromium } = require(process.env.PLAYWRIGHT_CORE_PATH || 'playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvik-page-'));
  const isRoot = typeof process.geteuid === 'function' && process.geteuid() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: !isRoot,
    viewport,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { args, launch };
