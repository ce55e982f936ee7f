// The web interface in the real desktop window (WebKitGTK under Xvfb): the page loads, a user
// signs in by typing, the dashboard is drawn (screenshot with a pixel check of the sidebar and
// the cards), and an attachment download lands in the download folder without overwriting.
//
// The window is driven like a user with xdotool. Where to click is measured on the same page in
// Chromium at the window's size (1440×920), since both engines lay the page out alike.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import {
  NEW_PASSWORD, apiCall, launchBrowser, newPage, programPath, readyAccount, signIn, startProgram,
} from '../e2e/harness.mjs'

const TITLE = '保险诉讼追偿案件管理系统'
const FILE_NAME = '窗口下载-执行裁定书.txt'
const FILE_TEXT = '执行裁定书（测试）\n被执行人：某某建设集团\n'

let app
let browser
let measure // a Chromium page mirroring what the window shows
let origin = { x: 0, y: 0 }

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const xdo = (...args) => execFileSync('xdotool', args, { env: app.env, encoding: 'utf8' }).trim()

async function waitFor(what, probe, timeoutMs = 240_000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(250)
  }
}

async function center(selector) {
  const box = await measure.locator(selector).first().boundingBox()
  assert.ok(box, `no box for ${selector}`)
  return { x: Math.round(origin.x + box.x + box.width / 2), y: Math.round(origin.y + box.y + box.height / 2) }
}

async function clickAt(selector) {
  const { x, y } = await center(selector)
  xdo('mousemove', String(x), String(y))
  await sleep(150)
  xdo('click', '1')
}

function screenshot(path) {
  execFileSync('import', ['-window', 'root', path], { env: app.env })
}

function pixel(path, x, y) {
  const text = execFileSync('convert', [path, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:'], { encoding: 'utf8' })
  return text.trim().split(',').map(Number)
}

function near(actual, expected, tolerance = 12) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance)
}

before(async () => {
  app = await startProgram()
  const token = await readyAccount(app.url, 'manager')
  const cases = (await apiCall(app.url, 'GET', '/api/cases?q=ZC-2025-092', { token })).json.cases
  const upload = await apiCall(app.url, 'POST', `/api/cases/${cases[0].id}/attachments`, {
    token, body: { filename: FILE_NAME, content: Buffer.from(FILE_TEXT).toString('base64'), mime: 'text/plain' },
  })
  assert.equal(upload.status, 200, upload.text)
  browser = await launchBrowser()
  measure = await newPage(browser, 1440, 920)
  await measure.goto(app.url)
  await measure.waitForSelector('.login-card')

  const windowId = await waitFor('the window', () => {
    try {
      return xdo('search', '--name', `^${TITLE}$`).split('\n')[0]
    } catch {
      return ''
    }
  })
  const geometry = xdo('getwindowgeometry', '--shell', windowId)
  origin = { x: Number(/X=(\d+)/.exec(geometry)[1]), y: Number(/Y=(\d+)/.exec(geometry)[1]) }
})

after(async () => {
  await browser?.close()
  app?.stop()
})

test('in the window: sign in, see the dashboard, download an attachment into the download folder', async () => {
  const shot = join(app.home, 'window.png')
  // The sign-in page is painted when its blue background is.
  await waitFor('the sign-in page in the window', async () => {
    screenshot(shot)
    return near(pixel(shot, origin.x + 40, origin.y + 880), [0x1f, 0x3a, 0x68], 60)
  })
  await clickAt('input[name=username]')
  xdo('type', '--delay', '40', 'manager')
  await clickAt('input[name=password]')
  xdo('type', '--delay', '40', NEW_PASSWORD)
  xdo('key', 'Return')

  await signIn(measure, app.url, 'manager')
  await measure.locator('[data-test=card-total]').waitFor()
  const card = await center('[data-test=card-total]')
  const sidebar = { x: origin.x + 100, y: origin.y + 600 }
  await waitFor('the dashboard in the window', async () => {
    screenshot(shot)
    return near(pixel(shot, sidebar.x, sidebar.y), [0x1f, 0x2d, 0x3d]) && near(pixel(shot, card.x + 60, card.y), [255, 255, 255], 4)
  })
  // The page background between the cards and the header is the window's colour.
  assert.ok(near(pixel(shot, card.x, origin.y + 70), [0xf4, 0xf7, 0xfb], 6), 'page background')
  execFileSync('cp', [shot, join(dirname(programPath()), 'window-dashboard.png')])

  // Case ZC-2025-092 → 附件 → 下载, twice: the second copy must not overwrite the first.
  await clickAt('.side-menu .el-menu-item:has-text("案件台账")')
  await measure.goto(`${app.url}#/cases`)
  await measure.locator('.ledger .case-link', { hasText: 'ZC-2025-092' }).waitFor()
  await sleep(1500)
  await clickAt('.ledger .el-table__body-wrapper .case-link:has-text("ZC-2025-092")')
  await measure.locator('.ledger .case-link', { hasText: 'ZC-2025-092' }).click()
  await measure.locator('.el-tabs__item', { hasText: '附件' }).waitFor()
  await sleep(1500)
  await clickAt('.el-tabs__item:has-text("附件")')
  await measure.locator('.el-tabs__item', { hasText: '附件' }).click()
  await measure.locator('[data-test=tab-attachments] .el-table__body', { hasText: FILE_NAME }).waitFor()
  await sleep(1000)
  const downloads = join(app.home, 'Downloads')
  for (const expected of [FILE_NAME, FILE_NAME.replace('.txt', ' (1).txt')]) {
    await clickAt('[data-test=tab-attachments] button:has-text("下载")')
    const saved = join(downloads, expected)
    await waitFor(`${expected} in the download folder`, () => existsSync(saved) && readFileSync(saved, 'utf8') === FILE_TEXT)
    await sleep(500)
  }
  assert.deepEqual(readdirSync(downloads).sort(), [FILE_NAME.replace('.txt', ' (1).txt'), FILE_NAME].sort())
})
