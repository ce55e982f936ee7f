#!/usr/bin/env node
// Speed of the ledger page on 10,000 cases, in Debian's Chromium against the real program:
//   - time from navigating to the ledger to its first rows painted, next to the time of
//     GET /api/cases itself (goal: within 1.5 times);
//   - for every key typed into the search box, the time from the key press to the frame in
//     which the shown count (符合条件 N 件) has changed (goal: within 100 ms);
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
// Each key changes the count: "1" matches most cases, "1234" few; Backspace widens again.
const KEYS = ['1', '2', '3', '4', 'Backspace', 'Backspace', 'Backspace', '7', '7', 'Backspace']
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
      // A kept-alive connection the server has just closed fails the request unsent; send it
      // again (a case that did arrive is then reported as already existing, which is fine).
      for (let attempt = 1; ; attempt++) {
        try {
          const answer = await apiCall(url, 'POST', '/api/cases', { token, body: generatedCase(i) })
          if (answer.status === 200 || (attempt > 1 && /已存在/.test(answer.json?.error ?? ''))) break
          throw new Error(`case ${i}: ${answer.text}`)
        } catch (error) {
          if (attempt >= 3 || !(error instanceof TypeError)) throw error
        }
      }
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
  const apiFirstByteTimes = []
  for (let r = 0; r < ROUNDS; r++) {
    const t0 = performance.now()
    const answer = await fetch(new URL('/api/cases?status=&type=&sort=urgent', app.url), { headers: { Authorization: `Bearer ${token}` } })
    apiFirstByteTimes.push(performance.now() - t0)
    await answer.arrayBuffer()
    apiTimes.push(performance.now() - t0)
  }

  const browser = await launchBrowser()
  const page = await newPage(browser)
  await signIn(page, app.url, 'manager')
  // First rows: the clock starts when the address changes and stops in the first frame that
  // has a case link, once that frame is laid out (its paint follows in the same task; tasks
  // queued after it, such as the rest of the list being read, are not counted). The page's own
  // requests are read from their resource timing: the first screen's cases (`&limit=`) and the
  // whole list.
  const paintTimes = []
  const pageApiTimes = []
  const sentTimes = []
  const firstByteTimes = []
  const headFirstByteTimes = []
  for (let r = 0; r < ROUNDS; r++) {
    await page.evaluate(() => (location.hash = '#/dashboard'))
    await page.locator('[data-test=card-total]').waitFor()
    await page.waitForTimeout(300)
    const round = await page.evaluate(() => new Promise((resolve) => {
      performance.clearResourceTimings()
      const t0 = performance.now()
      const finish = (rows) => {
        // A request's entry is there once its last byte is in.
        const waitForList = (tries) => {
          const lists = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/cases?'))
          const list = lists.find((e) => !e.name.includes('limit='))
          const head = lists.find((e) => e.name.includes('limit='))
          if (list || tries === 0) {
            resolve({
              rows, request: list ? list.responseEnd - list.startTime : -1,
              sent: list ? list.startTime - t0 : -1, firstByte: list ? list.responseStart - t0 : -1,
              headFirstByte: head ? head.responseStart - t0 : -1,
            })
          }
          else setTimeout(() => waitForList(tries - 1), 50)
        }
        waitForList(200)
      }
      const frame = () => {
        if (!document.querySelector('.ledger .el-table__body-wrapper .case-link')) return requestAnimationFrame(frame)
        document.body.getBoundingClientRect()
        finish(performance.now() - t0)
      }
      location.hash = '#/cases'
      requestAnimationFrame(frame)
    }))
    paintTimes.push(round.rows)
    pageApiTimes.push(round.request)
    sentTimes.push(round.sent)
    firstByteTimes.push(round.firstByte)
    headFirstByteTimes.push(round.headFirstByte)
    await page.waitForTimeout(500)
  }

  // Keystrokes: each one narrows or widens the search, so the shown count changes. Each is
  // measured on its own: the clock starts at the key's own event time and stops in the first
  // frame whose count text differs from what it was when the key went down, once that frame is
  // laid out, as for the first rows. Changes that arrive before the key (a late repaint of the
  // previous key) are not counted.
  const input = page.locator('.search input')
  await input.click()
  const keyTimes = []
  for (const key of KEYS) {
    await page.evaluate(() => {
      const shown = () => document.querySelector('.page-head .page-sub')?.textContent ?? ''
      window.__keyTime = new Promise((resolve) => {
        const timeout = setTimeout(() => resolve(-1), 5000)
        document.addEventListener('keydown', (event) => {
          const t0 = event.timeStamp
          const before = shown()
          const frame = () => {
            if (shown() === before) return requestAnimationFrame(frame)
            document.body.getBoundingClientRect()
            clearTimeout(timeout)
            resolve(performance.now() - t0)
          }
          requestAnimationFrame(frame)
        }, { once: true, capture: true })
      })
    })
    await page.keyboard.press(key)
    keyTimes.push(await page.evaluate(() => window.__keyTime))
    // Let the rows of this key settle before the next one, as a reader's pause would.
    await page.waitForTimeout(300)
  }
  await browser.close()

  const bundle = bundleSize()
  const api = median(apiTimes)
  const paint = median(paintTimes)
  const keys = keyTimes.filter((t) => t >= 0)
  const result = {
    cases: COUNT,
    apiCasesMs: Math.round(api),
    // The server's share of it: the first byte of the answer (headers in).
    apiCasesFirstByteMs: Math.round(median(apiFirstByteTimes)),
    apiCasesInPageMs: Math.round(median(pageApiTimes)),
    ledgerFirstRowsMs: Math.round(paint),
    ledgerFirstRowsEachMs: paintTimes.map(Math.round),
    // From the address change: the list request sent, and its first byte in.
    listSentMs: Math.round(median(sentTimes)),
    listFirstByteMs: Math.round(median(firstByteTimes)),
    // The first screen's cases, asked for on their own before the whole list.
    headFirstByteMs: Math.round(median(headFirstByteTimes)),
    ledgerOverApi: Number((paint / api).toFixed(2)),
    keyToCountMs: keyTimes.map((t) => Math.round(t)),
    keyToCountMedianMs: Math.round(median(keys)),
    keyToCountMaxMs: Math.round(Math.max(...keys)),
    keysWithoutChange: keyTimes.length - keys.length,
    bundleTotalBytes: bundle.total,
    firstLoadGzipBytes: bundle.firstLoadGzip,
  }
  console.log(JSON.stringify(result, null, 2))
  const verdict = (ok) => (ok ? 'met' : 'NOT met')
  console.log(`ledger first rows ${result.ledgerFirstRowsMs} ms vs GET /api/cases ${result.apiCasesMs} ms ` +
    `(the page's own request: ${result.apiCasesInPageMs} ms): ` +
    `${result.ledgerOverApi}× (goal ≤ 1.5×, ${verdict(result.ledgerOverApi <= 1.5)})`)
  console.log(`search key to changed count: median ${result.keyToCountMedianMs} ms, max ${result.keyToCountMaxMs} ms ` +
    `over ${keys.length} keys (goal: median ≤ 100 ms, ${verdict(keys.length === keyTimes.length && result.keyToCountMedianMs <= 100)})`)
  if (result.keysWithoutChange) console.log(`${result.keysWithoutChange} key(s) did not change the count within 5 s`)
} finally {
  app.stop()
}
