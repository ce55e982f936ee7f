#!/usr/bin/env node
// Speed of the ledger page on 10,000 cases, in Debian's Chromium against the real program:
//   - time from navigating to the ledger to its first rows painted, next to the time of
//     GET /api/cases itself (goal: within 1.5 times);
//   - time from a keystroke in the search box to the repainted rows (goal: within 100 ms);
//   - the size of the built page (all files, and what the first load fetches, gzipped).
//
// usage: node bench/ui_ledger_bench.mjs [case count, default 10000]
// Needs the program and its web directory built (scripts/build.sh build).
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import { apiCall, launchBrowser, newPage, readyAccount, repo, signIn, startProgram } from '../tests/e2e/harness.mjs'

const COUNT = Number(process.argv[2] ?? 10000)
const ROUNDS = 5
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const TYPES = ['车险', '企财险', '货运险', '责任险', '信用保证险', '意健险', '其他']
const STATUSES = ['待立案', '已立案', '审理中', '已判决', '执行中', '已结案', '已终止']
const SURNAMES = ['王', '李', '张', '刘', '陈', '杨', '黄', '赵', '周', '吴']

function pad(n, w) { return String(n).padStart(w, '0') }
function dayOffset(days) {
  const d = new Date(Date.now() + days * 86_400_000)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1, 2)}-${pad(d.getDate(), 2)}`
}

function generatedCase(i) {
  return {
    caseNo: `BENCH-${pad(i, 5)}`,
    claimNo: `88${pad(i * 7919 % 100000000, 8)}`,
    insured: `${SURNAMES[i % 10]}氏第${i}号贸易有限公司`,
    type: TYPES[i % TYPES.length],
    status: STATUSES[i % STATUSES.length],
    payDate: dayOffset(-(i % 700)),
    paidAmount: 10000 + (i * 37) % 900000,
    recoverTarget: 10000 + (i * 53) % 900000,
    limitDate: dayOffset((i % 400) - 30),
    defendant: `${SURNAMES[(i + 3) % 10]}某运输公司${i % 97}`,
    court: `第${i % 50}人民法院`,
    lawyer: `律师${i % 40}`,
    owner: `经办人${i % 25}`,
    nextAction: '电话催收',
    nextDate: dayOffset((i % 20) - 5),
  }
}

async function generate(url, token) {
  let next = 0
  const worker = async () => {
    while (next < COUNT) {
      const i = next++
      const answer = await apiCall(url, 'POST', '/api/cases', { token, body: generatedCase(i) })
      if (answer.status !== 200) throw new Error(`case ${i}: ${answer.text}`)
    }
  }
  await Promise.all(Array.from({ length: 8 }, worker))
}

function bundleSize() {
  const root = join(repo, 'build/web')
  let total = 0
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name)
      if (statSync(path).isDirectory()) walk(path)
      else total += statSync(path).size
    }
  }
  walk(root)
  // What the first load fetches: the page, its script and style sheet and the preloaded chunks.
  const html = readFileSync(join(root, 'index.html'), 'utf8')
  const first = ['index.html', ...[...html.matchAll(/\/static\/([^"]+)"/g)].map((m) => m[1])]
  const firstGzip = first.reduce((sum, f) => sum + gzipSync(readFileSync(join(root, f))).length, 0)
  return { total, firstLoadGzip: firstGzip, firstLoadFiles: first }
}

const app = await startProgram()
try {
  const token = await readyAccount(app.url, 'manager')
  const started = Date.now()
  await generate(app.url, token)
  console.log(`generated ${COUNT} cases in ${((Date.now() - started) / 1000).toFixed(1)} s`)

  const apiTimes = []
  for (let r = 0; r < ROUNDS; r++) {
    const t0 = performance.now()
    const answer = await fetch(new URL('/api/cases?status=&type=&sort=urgent', app.url), { headers: { Authorization: `Bearer ${token}` } })
    await answer.arrayBuffer()
    apiTimes.push(performance.now() - t0)
  }

  const browser = await launchBrowser()
  const page = await newPage(browser)
  await signIn(page, app.url, 'manager')
  const paintTimes = []
  for (let r = 0; r < ROUNDS; r++) {
    await page.evaluate(() => (location.hash = '#/dashboard'))
    await page.locator('[data-test=card-total]').waitFor()
    paintTimes.push(await page.evaluate(() => new Promise((resolve) => {
      const t0 = performance.now()
      location.hash = '#/cases'
      const check = () => {
        if (document.querySelector('.ledger .el-table__body-wrapper .case-link')) requestAnimationFrame(() => resolve(performance.now() - t0))
        else requestAnimationFrame(check)
      }
      check()
    })))
  }

  // Keystrokes: each one narrows or widens the search (so the count and the rows change); the
  // time runs from the key to the frame after the page changed.
  const input = page.locator('.search input')
  await input.click()
  const keyTimes = []
  for (const key of ['1', '2', '3', '4', 'Backspace', 'Backspace', 'Backspace', '7', '7', 'Backspace']) {
    const measured = page.evaluate(() => new Promise((resolve) => {
      const body = document.querySelector('.page')
      let t0 = 0
      document.addEventListener('keydown', () => (t0 = performance.now()), { once: true, capture: true })
      const observer = new MutationObserver(() => {
        observer.disconnect()
        requestAnimationFrame(() => resolve(performance.now() - t0))
      })
      observer.observe(body, { childList: true, subtree: true, characterData: true })
      setTimeout(() => { observer.disconnect(); resolve(-1) }, 5000)
    }))
    await page.keyboard.press(key)
    keyTimes.push(await measured)
  }
  await browser.close()

  const bundle = bundleSize()
  const api = median(apiTimes)
  const paint = median(paintTimes)
  const keys = keyTimes.filter((t) => t >= 0)
  const result = {
    cases: COUNT,
    apiCasesMs: Math.round(api),
    ledgerFirstRowsMs: Math.round(paint),
    ledgerOverApi: Number((paint / api).toFixed(2)),
    keystrokeMedianMs: Math.round(median(keys)),
    keystrokeMaxMs: Math.round(Math.max(...keys)),
    bundleTotalBytes: bundle.total,
    firstLoadGzipBytes: bundle.firstLoadGzip,
  }
  console.log(JSON.stringify(result, null, 2))
  console.log(`ledger first rows ${result.ledgerFirstRowsMs} ms vs GET /api/cases ${result.apiCasesMs} ms (${result.ledgerOverApi}×, goal ≤ 1.5×)`)
  console.log(`search keystroke repaint: median ${result.keystrokeMedianMs} ms, max ${result.keystrokeMaxMs} ms (goal ≤ 100 ms)`)
} finally {
  app.stop()
}
