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
import {
  findWindow, near, pixel, screenshot as screenshotOf, sleep, waitFor, xdo as xdoOn,
} from './window_driver.mjs'

const FILE_NAME = '窗口下载-执行裁定书.txt'
const FILE_TEXT = '执行裁定书（测试）\n被执行人：某某建设集团\n'

let app
let browser
let measure // a Chromium page mirroring what the window shows
let origin = { x: 0, y: 0 }

const xdo = (...args) => xdoOn(app.env, ...args)
const screenshot = (path) => screenshotOf(app.env, path)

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

  origin = (await findWindow(app.env)).origin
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
    return near(pixel(shot, origin.x + 4, origin.y + 4), [0x1f, 0x3a, 0x68], 24)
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

  // Case ZC-2025-092 → 附件 → 下载, twice: the second copy must not overwrite the first. The
  // window is slower than Chromium on a busy machine, so each click gets time to take effect,
  // and the tab and the first download are tried again until the file arrives.
  const settle = () => sleep(Number(process.env.QELVAN_WINDOW_SETTLE_MS ?? 15000))
  await clickAt('.side-menu .el-menu-item:has-text("案件台账")')
  await measure.goto(`${app.url}#/cases`)
  await measure.locator('.ledger .case-link', { hasText: 'ZC-2025-092' }).waitFor()
  await settle()
  await clickAt('.ledger .el-table__body-wrapper .case-link:has-text("ZC-2025-092")')
  await measure.locator('.ledger .case-link', { hasText: 'ZC-2025-092' }).click()
  await measure.locator('.el-tabs__item', { hasText: '附件' }).waitFor()
  await settle()
  const tabAt = await center('.el-tabs__item:has-text("附件")')
  await measure.locator('.el-tabs__item', { hasText: '附件' }).click()
  await measure.locator('[data-test=tab-attachments] .el-table__body', { hasText: FILE_NAME }).waitFor()
  const downloadAt = await center('[data-test=tab-attachments] button:has-text("下载")')
  const click = (at) => {
    xdo('mousemove', String(at.x), String(at.y))
    xdo('click', '1')
  }
  const downloads = join(app.home, 'Downloads')
  const first = join(downloads, FILE_NAME)
  const arrived = (path) => existsSync(path) && readFileSync(path, 'utf8') === FILE_TEXT
  for (let attempt = 0; attempt < 8 && !arrived(first); attempt++) {
    click(tabAt)
    await settle()
    click(downloadAt)
    const end = Date.now() + 30_000
    while (Date.now() < end && !arrived(first)) await sleep(500)
  }
  assert.ok(arrived(first), `${FILE_NAME} in the download folder`)
  await sleep(3000)
  click(downloadAt)
  const second = join(downloads, FILE_NAME.replace('.txt', ' (1).txt'))
  await waitFor('the second copy beside the first', () => arrived(second))
  assert.deepEqual(readdirSync(downloads).sort(), [FILE_NAME.replace('.txt', ' (1).txt'), FILE_NAME].sort())
})
