// The desktop reminder in a real browser (Debian's Chromium) against the real program with the
// demonstration data: the text of the notification the page raises after sign-in, counted
// against the signed-in user's own cases, never another institution's; the per-user switch that
// turns it off; and the click that brings up the alert list.
//
// Notifications are permitted for the page by the browser context, and an init script stands in
// for window.Notification so that what the page passes to `new Notification(title, options)` can
// be read back (a headless browser shows nothing).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { INITIAL_PASSWORD, NEW_PASSWORD, apiCall, launchBrowser, readyAccount, signIn, startProgram } from './harness.mjs'

const OTHER_CASE = 'ZC-E2E-REMIND-01'
const CLOSED_STATUSES = ['已结案', '已终止']

let app
let browser
let managerToken
let otherToken

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function isoDay(offset) {
  const d = new Date()
  d.setDate(d.getDate() + offset)
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

/** Whole days from today (local) to a YYYY-MM-DD date, or null. */
function daysFromToday(date) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date ?? '')
  if (!m) return null
  const now = new Date()
  return Math.round((Date.UTC(+m[1], +m[2] - 1, +m[3]) - Date.UTC(now.getFullYear(), now.getMonth(), now.getDate())) / 86_400_000)
}

/**
 * The danger items of a user's scope, from the cases the API gives that user: open cases with a
 * limitation expired or due within 7 days, a hearing tomorrow, or a to-do date passed.
 */
async function dangerOf(token) {
  const cases = (await apiCall(app.url, 'GET', '/api/cases', { token })).json.cases
  const open = cases.filter((c) => !CLOSED_STATUSES.includes(c.status))
  const pick = (field, test) => open.filter((c) => { const d = daysFromToday(c[field]); return d !== null && test(d) }).map((c) => c.caseNo)
  return {
    caseNos: cases.map((c) => c.caseNo),
    limit: pick('limitDate', (d) => d <= 7),
    hearing: pick('hearingDate', (d) => d === 1),
    overdue: pick('nextDate', (d) => d < 0),
  }
}

function expectedCountLines(danger) {
  const lines = []
  if (danger.limit.length) lines.push(`诉讼时效已届满或 7 天内到期：${danger.limit.length} 件`)
  if (danger.hearing.length) lines.push(`明日开庭：${danger.hearing.length} 件`)
  if (danger.overdue.length) lines.push(`待办逾期：${danger.overdue.length} 件`)
  return lines
}

const RECORD_NOTIFICATIONS = () => {
  const Real = window.Notification
  window.__shown = []
  window.__asked = 0
  class Recorded {
    constructor(title, options = {}) {
      this.title = title
      this.body = options.body
      this.onclick = null
      window.__shown.push(this)
    }
    close() { this.closed = true }
    static get permission() { return Real.permission }
    static requestPermission(...args) {
      window.__asked += 1
      return Real.requestPermission(...args)
    }
  }
  window.Notification = Recorded
}

// Stands in for WebKit's handling of the permission: a request made outside the handling of a
// click (such as the one after sign-in, which follows the sign-in request) is dropped and the
// answer stays "default"; one made while a click is being handled is granted.
const GESTURE_ONLY_PERMISSION = () => {
  window.__shown = []
  window.__asked = 0
  let permission = 'default'
  let inClick = false
  window.addEventListener('click', () => {
    inClick = true
    setTimeout(() => (inClick = false))
  }, true)
  class Recorded {
    constructor(title, options = {}) {
      this.title = title
      this.body = options.body
      window.__shown.push(this)
    }
    close() { this.closed = true }
    static get permission() { return permission }
    static requestPermission() {
      window.__asked += 1
      if (inClick) permission = 'granted'
      return Promise.resolve(permission)
    }
  }
  window.Notification = Recorded
}

async function newContext() {
  const context = await browser.newContext({
    viewport: { width: 1440, height: 920 }, locale: 'zh-CN', permissions: ['notifications'],
  })
  context.setDefaultTimeout(180_000)
  context.setDefaultNavigationTimeout(180_000)
  await context.addInitScript(RECORD_NOTIFICATIONS)
  return context
}

const shownOf = (page) => page.evaluate(() => window.__shown.map((n) => ({ title: n.title, body: n.body })))

async function notificationAfterSignIn(page, username) {
  await signIn(page, app.url, username)
  await page.waitForFunction(() => window.__shown.length > 0)
  const shown = await shownOf(page)
  assert.equal(shown.length, 1, 'one notification per sign-in')
  return shown[0]
}

function assertSummary(note, danger) {
  const total = danger.limit.length + danger.hearing.length + danger.overdue.length
  assert.equal(note.title, `追偿案件风险提醒（${total} 项）`)
  const lines = note.body.split('\n')
  const counts = expectedCountLines(danger)
  assert.deepEqual(lines.slice(0, counts.length), counts, note.body)
  // Then the first three items by case number, and a "more" line when there are more.
  const items = lines.slice(counts.length)
  const more = total > 3 ? [`等共 ${total} 项，点击查看`] : []
  assert.deepEqual(items.slice(Math.min(total, 3)), more, note.body)
  const listed = new Set([...danger.limit, ...danger.hearing, ...danger.overdue])
  for (const item of items.slice(0, Math.min(total, 3))) {
    assert.ok(listed.has(item.split(' ')[0]), `${item} is one of the user's danger items`)
  }
}

before(async () => {
  app = await startProgram()
  browser = await launchBrowser()
  managerToken = await readyAccount(app.url, 'manager')
  await readyAccount(app.url, 'user1')
  const adminToken = await readyAccount(app.url, 'admin')

  // A limitation about to expire in the demonstration institution, so that each kind is counted.
  const cases = (await apiCall(app.url, 'GET', '/api/cases', { token: managerToken })).json.cases
  const calm = cases.find((c) => !CLOSED_STATUSES.includes(c.status) && daysFromToday(c.limitDate) > 7)
  const moved = await apiCall(app.url, 'PUT', `/api/cases/${calm.id}`, { token: managerToken, body: { ...calm, limitDate: isoDay(4) } })
  assert.equal(moved.status, 200, moved.text)

  // Another institution with a case in danger on every count.
  const tenant = await apiCall(app.url, 'POST', '/api/tenants', { token: adminToken, body: { code: 'E2E-REMIND', name: '提醒测试机构' } })
  assert.equal(tenant.status, 200, tenant.text)
  const user = await apiCall(app.url, 'POST', '/api/users', {
    token: adminToken, body: { username: 'remind_other', password: INITIAL_PASSWORD, role: 'tenant_admin', tenantId: tenant.json.tenant.id },
  })
  assert.equal(user.status, 200, user.text)
  otherToken = await readyAccount(app.url, 'remind_other')
  const created = await apiCall(app.url, 'POST', '/api/cases', {
    token: otherToken,
    body: { caseNo: OTHER_CASE, insured: '提醒测试被保险人', recoverTarget: 100000, limitDate: isoDay(2), hearingDate: isoDay(1), nextDate: isoDay(-3), nextAction: '催收回款' },
  })
  assert.equal(created.status, 200, created.text)
})

after(async () => {
  await browser?.close()
  app?.stop()
})

describe('desktop reminders in Chromium', () => {
  test('the notification sums up the signed-in user\'s danger alerts; a click opens the alert list', async () => {
    const danger = await dangerOf(managerToken)
    assert.ok(!danger.caseNos.includes(OTHER_CASE), 'the other institution\'s case is outside the manager\'s scope')
    for (const kind of ['limit', 'hearing', 'overdue']) assert.ok(danger[kind].length > 0, `demonstration data has a ${kind} item`)

    const context = await newContext()
    try {
      const page = await context.newPage()
      const note = await notificationAfterSignIn(page, 'manager')
      assertSummary(note, danger)
      assert.ok(!note.body.includes(OTHER_CASE), note.body)

      // Clicking it from another page brings up the dashboard's alert list.
      await page.goto(`${app.url}#/cases`)
      await page.locator('.ledger').waitFor()
      await page.evaluate(() => window.__shown[0].onclick())
      await page.waitForURL(/#\/dashboard/)
      await page.locator('.alerts-panel .alert-row').first().waitFor()
      assert.equal(await page.evaluate(() => window.__shown[0].closed), true, 'the notification closes on click')
    } finally {
      await context.close()
    }
  })

  test('another institution\'s user is told about its own case only', async () => {
    const danger = await dangerOf(otherToken)
    assert.deepEqual(danger.caseNos, [OTHER_CASE])
    const context = await newContext()
    try {
      const note = await notificationAfterSignIn(await context.newPage(), 'remind_other')
      assertSummary(note, danger)
      assert.equal(note.title, '追偿案件风险提醒（3 项）')
      assert.match(note.body, new RegExp(OTHER_CASE))
      assert.doesNotMatch(note.body, /ZC-20\d\d-/, 'no demonstration case')
    } finally {
      await context.close()
    }
  })

  test('a user who switches reminders off gets none; another user on the same computer still does', async () => {
    const context = await newContext()
    try {
      const page = await context.newPage()
      await notificationAfterSignIn(page, 'manager')
      await page.goto(`${app.url}#/dashboard`)
      const feed = page.locator('[data-test=calendar-feed]')
      await feed.locator('.el-switch.is-checked').click()
      await page.locator('.el-message', { hasText: '已关闭桌面提醒' }).waitFor()
      await page.close()

      // A new tab is a new sign-in (the session lives in the tab); the switch stays with the user.
      const again = await context.newPage()
      const dashboard = again.waitForResponse((r) => r.url().includes('/api/dashboard'))
      await signIn(again, app.url, 'manager')
      await dashboard
      await again.locator('.alerts-panel .alert-row').first().waitFor()
      await sleep(3000)
      assert.deepEqual(await shownOf(again), [])
      assert.equal(await again.evaluate(() => window.__asked), 0, 'not even asked for the permission')
      assert.equal(await again.locator('[data-test=calendar-feed] .el-switch.is-checked').count(), 0, 'the switch shows off')
      await again.close()

      const note = await notificationAfterSignIn(await context.newPage(), 'user1')
      assertSummary(note, await dangerOf(await readyToken('user1')))
    } finally {
      await context.close()
    }
  })
})

test('a permission request dropped for want of a gesture is asked again at the next click', async () => {
  const context = await browser.newContext({ viewport: { width: 1440, height: 920 }, locale: 'zh-CN' })
  context.setDefaultTimeout(180_000)
  await context.addInitScript(GESTURE_ONLY_PERMISSION)
  try {
    const page = await context.newPage()
    const dashboard = page.waitForResponse((r) => r.url().includes('/api/dashboard'))
    await signIn(page, app.url, 'manager')
    await dashboard
    await page.waitForFunction(() => window.__asked === 1)
    assert.deepEqual(await shownOf(page), [], 'nothing shown while the permission is undecided')

    await page.locator('.page-title').first().click()
    await page.waitForFunction(() => window.__shown.length === 1)
    assert.equal(await page.evaluate(() => [window.__asked, Notification.permission].join()), '2,granted')
    assertSummary((await shownOf(page))[0], await dangerOf(managerToken))

    // Decided: further clicks ask nothing and show nothing.
    await page.locator('.page-title').first().click()
    await sleep(500)
    assert.equal(await page.evaluate(() => [window.__asked, window.__shown.length].join()), '2,1')
  } finally {
    await context.close()
  }
})

async function readyToken(username) {
  return (await apiCall(app.url, 'POST', '/api/login', { body: { username, password: NEW_PASSWORD } })).json.token
}
