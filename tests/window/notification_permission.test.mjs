// Desktop notifications from the real window (WebKitGTK under Xvfb): the permission is refused
// to a page of another origin and granted to the window's own page, whose reminder then reaches
// the desktop and, clicked, brings the page back to the alert list.
//
// The window first opens a page this test serves on another port (QELVAN_TEST_FIRST_PAGE); a
// click on that page asks for the permission (WebKit refuses requests made without a user's
// action before the window sees them), reports the answer back to the test's server, then goes
// on to the program's own address. There a user signs in by typing (xdotool), and the page asks
// for the permission for its reminders. Each decision is read from the program's log, the
// foreign one also from the page's own answer. The program runs on a private session bus with a
// stand-in notification service (fake_notification_service.py) that reports what is shown and
// sends the user's click back.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { NEW_PASSWORD, launchBrowser, newPage, readyAccount, signIn, startProgram } from '../e2e/harness.mjs'
import { findWindow, near, pixel, screenshot as screenshotOf, sleep, waitFor as waitForOr, xdo as xdoOn } from './window_driver.mjs'

const GRANTED = '已允许本程序页面发送桌面通知'

let app
let browser
let measure // a Chromium page mirroring the window's sign-in page, to find where to click
let foreign
let foreignUrl
let ownUrl = ''
const reports = []
let bus // a private session bus for the program and the stand-in notification service
let service
const shown = [] // the notifications the service was asked to show

const xdo = (...args) => xdoOn(app.env, ...args)
const screenshot = (path) => screenshotOf(app.env, path)
const logText = () => readFileSync(join(app.home, 'data/logs/app.log'), 'utf8')

const logDetail = () => `\n--- log ---\n${app ? logText() : ''}`
const waitFor = (what, probe, timeoutMs = 240_000) => waitForOr(what, probe, timeoutMs, logDetail)

// A page filling the window: a click on it asks for the permission (as a user's click would, so
// that WebKit passes the request on to the window), reports the answer, then opens the program's
// own page.
const FOREIGN_PAGE = `<!doctype html><meta charset="utf-8"><title>foreign</title>
<button id="ask" style="position:fixed;inset:0;width:100%;height:100%">ask</button><script>
const report = (values) => fetch('/report?' + new URLSearchParams(values))
report({ step: 'ready' })
document.getElementById('ask').onclick = async () => {
  let answer
  try { answer = await Notification.requestPermission() } catch (e) { answer = 'error: ' + e }
  await report({ step: 'answer', answer, permission: Notification.permission })
  location.href = await (await fetch('/own')).text()
}
</script>`

function serveForeign() {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const url = new URL(req.url, 'http://x')
      if (url.pathname === '/report') reports.push(Object.fromEntries(url.searchParams))
      const body = url.pathname === '/' ? FOREIGN_PAGE : url.pathname === '/own' ? ownUrl : ''
      res.writeHead(200, { 'Content-Type': url.pathname === '/' ? 'text/html; charset=utf-8' : 'text/plain' })
      res.end(body)
    })
    server.listen(0, '127.0.0.1', () => resolve(server))
  })
}

/** Lines of a child's standard output, handed to `onLine` as they come. */
function readLines(child, onLine) {
  let text = ''
  child.stdout.on('data', (d) => {
    text += d
    for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n')) {
      onLine(text.slice(0, at))
      text = text.slice(at + 1)
    }
  })
}

async function startNotificationService() {
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] })
  const address = await new Promise((resolve) => readLines(bus, resolve))
  const script = join(dirname(fileURLToPath(import.meta.url)), 'fake_notification_service.py')
  service = spawn('/usr/bin/python3', [script], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'inherit'] })
  await new Promise((resolve) => readLines(service, (line) => {
    const message = JSON.parse(line)
    if (message.ready) resolve()
    else shown.push(message)
  }))
  process.once('exit', () => { service.kill(); bus.kill() })
  return address
}

before(async () => {
  foreign = await serveForeign()
  foreignUrl = `http://127.0.0.1:${foreign.address().port}/`
  const address = await startNotificationService()
  app = await startProgram({
    env: { QELVAN_TEST_FIRST_PAGE: foreignUrl, DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '1' },
  })
  await readyAccount(app.url, 'manager')
  ownUrl = app.url
  browser = await launchBrowser()
  measure = await newPage(browser, 1440, 920)
  await measure.goto(app.url)
  await measure.waitForSelector('.login-card')
})

after(async () => {
  await browser?.close()
  app?.stop()
  foreign?.close()
  service?.kill()
  bus?.kill()
})

test('notifications: refused to a foreign page; granted to the own page, whose reminder is shown and, clicked, opens the alert list', async () => {
  const { origin } = await findWindow(app.env, logDetail)

  // The foreign page asks on a click, is refused by the window, and is told so.
  await waitFor('the foreign page', () => reports.some((r) => r.step === 'ready'))
  const answered = () => reports.find((r) => r.step === 'answer')
  const report = await waitFor('the foreign page\'s answer', async () => {
    xdo('mousemove', String(origin.x + 700), String(origin.y + 450))
    xdo('click', '1')
    return waitFor('an answer', answered, 10_000).catch(() => null)
  })
  // WebKit does not keep a refusal: the page may ask again ('default') and is refused again.
  assert.equal(report.answer, 'denied')
  assert.notEqual(report.permission, 'granted')
  assert.ok(logText().includes(`已拒绝页面权限请求：WebKitNotificationPermissionRequest（${foreignUrl}）`), logText())
  assert.ok(!logText().includes(GRANTED), 'nothing granted before the own page asks')

  // The own page: signing in starts the reminders, which ask for the permission.
  const clickAt = async (selector) => {
    const box = await measure.locator(selector).first().boundingBox()
    xdo('mousemove', String(Math.round(origin.x + box.x + box.width / 2)), String(Math.round(origin.y + box.y + box.height / 2)))
    await sleep(150)
    xdo('click', '1')
  }
  // The sign-in page may still be loading after the foreign page hands over: typing is tried
  // again until the grant appears.
  await waitFor('the grant after signing in', async () => {
    if (logText().includes(GRANTED)) return true
    await sleep(Number(process.env.QELVAN_WINDOW_SETTLE_MS ?? 5000))
    await clickAt('input[name=username]')
    xdo('key', 'ctrl+a')
    xdo('type', '--delay', '40', 'manager')
    await clickAt('input[name=password]')
    xdo('key', 'ctrl+a')
    xdo('type', '--delay', '40', NEW_PASSWORD)
    xdo('key', 'Return')
    return waitFor('the grant', () => logText().includes(GRANTED), 30_000).catch(() => false)
  }, 360_000)

  const log = logText()
  assert.equal(log.split(GRANTED).length - 1, 1, 'granted once')
  assert.equal((log.match(/已拒绝页面权限请求/g) ?? []).length, 1, 'only the foreign page was refused')
  // And the reminder reaches the desktop: the demonstration data has a hearing tomorrow and an
  // overdue to-do (the text itself is checked in Chromium).
  const note = await waitFor('the reminder on the desktop', () => shown.find((n) => n.summary.startsWith('追偿案件风险提醒')), 60_000)
  assert.match(note.summary, /^追偿案件风险提醒（\d+ 项）$/)
  assert.match(note.body, /明日开庭：1 件/)
  assert.match(note.body, /待办逾期：\d+ 件/)
  assert.equal(shown.length, 1, 'nothing else was shown')
  assert.doesNotThrow(() => process.kill(app.pid, 0), 'the program is still running')

  // Clicking it on the desktop brings the page back to the alert list (工作台) from elsewhere.
  // Which page the window shows is read from the colour of the 工作台 menu entry, measured in
  // Chromium on the same page at the same size.
  const entry = '.side-menu .el-menu-item:has-text("工作台")'
  const chromiumShot = join(app.home, 'chromium.png')
  await signIn(measure, app.url, 'manager')
  // The menu fades between its colours; the screenshots must see where the fade ends, however
  // soon the next page is drawn.
  await measure.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important }' })
  const box = await measure.locator(entry).boundingBox()
  const at = { x: Math.round(box.x + box.width - 12), y: Math.round(box.y + box.height / 2) }
  await measure.screenshot({ path: chromiumShot })
  const current = pixel(chromiumShot, at.x, at.y)
  await measure.goto(`${app.url}#/cases`)
  await measure.locator('.ledger').waitFor()
  await measure.screenshot({ path: chromiumShot })
  const elsewhere = pixel(chromiumShot, at.x, at.y)
  assert.ok(!near(current, elsewhere, 30), `the entry looks different when current: ${current} / ${elsewhere}`)

  const shot = join(app.home, 'window.png')
  const windowShows = (colour) => {
    screenshot(shot)
    return near(pixel(shot, origin.x + at.x, origin.y + at.y), colour)
  }
  await waitFor('the dashboard in the window', () => windowShows(current), 60_000)
  await waitFor('the case ledger in the window', async () => {
    if (windowShows(elsewhere)) return true
    await clickAt('.side-menu .el-menu-item:has-text("案件台账")')
    await sleep(3000)
    return windowShows(elsewhere)
  }, 120_000)
  service.stdin.write(`click ${note.id}\n`)
  await waitFor('the dashboard after the click', () => windowShows(current), 60_000)
})
