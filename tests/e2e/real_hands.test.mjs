// The interface in the hands of a demanding new user, in Chromium against the real
// program: one Enter is one sign-in, typed work survives a lost session, filled forms ask before
// they close, impossible dates are refused, and a stopped program is reported on every action.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { apiCall, launchBrowser, readyAccount, signIn, startProgram, withPage as harnessWithPage, NEW_PASSWORD } from './harness.mjs'

let app
let browser
let adminToken
let managerToken

before(async () => {
  app = await startProgram()
  browser = await launchBrowser()
  adminToken = await readyAccount(app.url, 'admin')
  managerToken = await readyAccount(app.url, 'manager')
  await readyAccount(app.url, 'user1')
})

after(async () => {
  await browser?.close()
  app?.stop()
})

// Waits here are for events of a local page: a minute is plenty, and a failure says so sooner.
const withPage = (fn) => harnessWithPage(browser, (page) => {
  page.setDefaultTimeout(60_000)
  return fn(page)
})
const messageText = (page, text) => page.locator('.el-message', { hasText: text }).first()
const OFFLINE = '无法连接本地服务，请确认程序仍在运行'
const DISCARD = '放弃已填写的内容？'

async function auditRows(action, detail) {
  const answer = await apiCall(app.url, 'GET', '/api/audit?limit=100000', { token: adminToken })
  assert.equal(answer.status, 200, answer.text)
  return answer.json.logs.filter((row) => row.action === action && (detail === undefined || row.detail === detail))
}

/** The session of the page ends on the server, as when it is signed out in another tab. */
async function endPageSession(page) {
  const token = await page.evaluate(() => sessionStorage.getItem('qelvan.token'))
  assert.ok(token)
  assert.equal((await apiCall(app.url, 'POST', '/api/logout', { token })).status, 200)
}

async function typeSignIn(page, username, password) {
  await page.locator('.login-card').waitFor()
  await page.fill('input[name=username]', username)
  await page.fill('input[name=password]', password)
  await page.locator('input[name=password]').press('Enter')
}

const caseForm = (page) => page.locator('.el-dialog[data-test=case-form]').last()
const formItem = (scope, name) => scope.locator('.el-form-item', { has: scope.page().locator(`input[name=${name}]`) })

describe('the interface in real hands', () => {
  test('one Enter sends one sign-in; the lock comes at the fifth failure; Enter keeps ?redirect=', async () => {
    const user = 'e2e_enter'
    const created = await apiCall(app.url, 'POST', '/api/users', {
      token: managerToken, body: { username: user, password: NEW_PASSWORD, role: 'handler', mustChangePassword: false },
    })
    assert.equal(created.status, 200, created.text)
    await withPage(async (page) => {
      const logins = []
      page.on('request', (request) => {
        if (request.url().endsWith('/api/login') && request.method() === 'POST') logins.push(request)
      })
      await page.goto(`${app.url}#/login`)
      for (let i = 1; i <= 4; i++) {
        await typeSignIn(page, user, 'wrong-password-' + i)
        await page.locator('.login-failure', { hasText: '用户名或密码错误' }).waitFor()
        await page.waitForFunction(() => !document.querySelector('.login-button.is-loading'))
        await page.waitForTimeout(300)
        assert.equal(logins.length, i, `Enter number ${i} sends one request`)
        assert.equal((await auditRows('auth.login_failed', user)).length, i)
      }
      assert.equal((await auditRows('auth.locked', user)).length, 0, 'four failures do not lock')
      // No stack of messages: the failure is shown once, in the card.
      assert.equal(await page.locator('.el-message').count(), 0)

      await typeSignIn(page, user, NEW_PASSWORD)
      await page.waitForSelector('.sidebar')
      await page.waitForTimeout(300)
      assert.equal(logins.length, 5)
      assert.equal((await auditRows('auth.login', undefined)).filter((r) => r.username === user).length, 1)

      // The session ends under the user's feet on a filtered ledger; signing in with Enter
      // returns to exactly that address.
      await page.goto(`${app.url}#/cases?q=ZC&sort=amount`)
      await page.locator('[data-test=ledger]').waitFor()
      await endPageSession(page)
      await page.getByRole('button', { name: '导出 JSON 备份' }).click()
      await page.locator('.login-card').waitFor()
      assert.match(decodeURIComponent(page.url()), /redirect=\/cases\?q=ZC&sort=amount/)
      await typeSignIn(page, user, NEW_PASSWORD)
      await page.locator('.page-title', { hasText: '案件台账' }).waitFor()
      await page.waitForTimeout(300)
      assert.match(decodeURIComponent(page.url()), /#\/cases\?q=ZC&sort=amount$/)
      assert.equal(await page.locator('input[data-test=search]').inputValue(), 'ZC')
      assert.equal(logins.length, 6)
    })
  })

  test('a filled 新建案件 form with a long memo survives a forced sign-in and is saved after it', async () => {
    const memo = '备'.repeat(1200) + 'MEMO-END'
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1', NEW_PASSWORD, '/cases')
      await page.locator('[data-test=new-case]').click()
      const form = caseForm(page)
      await form.waitFor()
      await form.locator('input[name=caseNo]').fill('E2E-KEPT-001')
      await form.locator('input[name=insured]').fill('保留测试被保险人')
      await form.locator('input[name=recoverTarget]').fill('8888')
      await form.locator('textarea[name=memo]').fill(memo)
      await endPageSession(page)
      await form.locator('[data-test=case-save]').click()
      await page.locator('.login-card').waitFor()
      assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => /draft|kept|form/i.test(k)).length), 0, 'nothing on disk')

      await typeSignIn(page, 'user1', NEW_PASSWORD)
      const restored = caseForm(page)
      await restored.locator('.restored').waitFor()
      assert.equal(await restored.locator('input[name=caseNo]').inputValue(), 'E2E-KEPT-001')
      assert.equal(await restored.locator('textarea[name=memo]').inputValue(), memo)
      await restored.locator('[data-test=case-save]').click()
      await page.locator('.page-title', { hasText: 'E2E-KEPT-001' }).waitFor()
    })
    const token = await readyLogin('user1')
    const list = await apiCall(app.url, 'GET', '/api/cases?q=E2E-KEPT-001', { token })
    assert.equal(list.json.cases.length, 1)
    assert.equal(list.json.cases[0].memo, memo)
  })

  test('a filled 编辑案件 form survives a forced sign-in too', async () => {
    const token = await readyLogin('user1')
    const created = await apiCall(app.url, 'POST', '/api/cases', { token, body: { caseNo: 'E2E-KEPT-EDIT', insured: '编辑保留', recoverTarget: 1000 } })
    const id = created.json.case.id
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1', NEW_PASSWORD, `/cases/${id}`)
      await page.getByRole('button', { name: '编辑案件' }).click()
      const form = caseForm(page)
      await form.locator('textarea[name=memo]').fill('会话结束前写下的备注')
      await endPageSession(page)
      await form.locator('[data-test=case-save]').click()
      await page.locator('.login-card').waitFor()
      await typeSignIn(page, 'user1', NEW_PASSWORD)
      const restored = caseForm(page)
      await restored.locator('.restored').waitFor()
      assert.equal(await restored.locator('textarea[name=memo]').inputValue(), '会话结束前写下的备注')
      await restored.locator('[data-test=case-save]').click()
      await page.locator('.fields', { hasText: '会话结束前写下的备注' }).waitFor()
    })
    const one = await apiCall(app.url, 'GET', `/api/cases/${id}`, { token })
    assert.equal(one.json.case.memo, '会话结束前写下的备注')
  })

  test('Esc, 取消 and Back ask 「放弃已填写的内容？」 before a filled form closes; reload is warned', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1', NEW_PASSWORD, '/cases')
      // An untouched form closes at once.
      await page.locator('[data-test=new-case]').click()
      await caseForm(page).waitFor()
      await page.keyboard.press('Escape')
      await caseForm(page).waitFor({ state: 'hidden' })

      await page.locator('[data-test=new-case]').click()
      const form = caseForm(page)
      await form.locator('input[name=caseNo]').fill('E2E-DISCARD')
      await form.locator('input[name=caseNo]').press('Escape')
      const box = page.locator('.el-message-box', { hasText: DISCARD })
      await box.waitFor()
      await box.getByRole('button', { name: '继续填写' }).click()
      await box.waitFor({ state: 'hidden' })
      assert.equal(await form.locator('input[name=caseNo]').inputValue(), 'E2E-DISCARD')
      await form.getByRole('button', { name: '取消' }).click()
      await box.waitFor()
      await box.getByRole('button', { name: '放弃' }).click()
      await form.waitFor({ state: 'hidden' })

      // Back from a case with a filled edit form.
      await page.locator('.case-link').first().click()
      await page.getByRole('button', { name: '编辑案件' }).waitFor()
      const caseUrl = page.url()
      await page.getByRole('button', { name: '编辑案件' }).click()
      await caseForm(page).locator('textarea[name=memo]').fill('还没保存')
      await page.evaluate(() => history.back())
      await box.waitFor()
      await box.getByRole('button', { name: '继续填写' }).click()
      await page.waitForTimeout(300)
      assert.equal(page.url(), caseUrl, 'still on the case')
      assert.equal(await caseForm(page).locator('textarea[name=memo]').inputValue(), '还没保存')

      // Reload or closing the tab: the browser's own question (beforeunload).
      const dialogs = []
      page.on('dialog', (dialog) => {
        dialogs.push(dialog.type())
        dialog.dismiss().catch(() => {})
      })
      await page.close({ runBeforeUnload: true })
      for (let i = 0; i < 50 && !dialogs.length; i++) await new Promise((r) => setTimeout(r, 100))
      assert.deepEqual(dialogs, ['beforeunload'])
    })
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1', NEW_PASSWORD, '/cases')
      await page.locator('.case-link').first().click()
      await page.getByRole('button', { name: '编辑案件' }).click()
      await caseForm(page).locator('textarea[name=memo]').fill('放弃这段')
      await page.evaluate(() => history.back())
      const box = page.locator('.el-message-box', { hasText: DISCARD })
      await box.getByRole('button', { name: '放弃' }).click()
      await page.locator('.page-title', { hasText: '案件台账' }).waitFor()
    })
  })

  const INVALID = ['2026-02-30', '2026/13/45', '明天', '2025-02-29', '2026-04-31']
  const VALID = [['2024-02-29', '2024-02-29'], ['2026/3/5', '2026-03-05']]

  async function typeDate(page, input, text) {
    await input.click()
    await input.fill(text)
    await input.press('Tab')
    await page.waitForTimeout(80)
  }

  test('dates typed by hand: a day that does not exist is refused with 日期无效 and nothing is saved', async () => {
    const token = await readyLogin('user1')
    const created = await apiCall(app.url, 'POST', '/api/cases', { token, body: { caseNo: 'E2E-DATES', insured: '日期', recoverTarget: 1000 } })
    const id = created.json.case.id
    const fields = ['limitDate', 'hearingDate', 'accidentDate', 'payDate', 'filingDate', 'nextDate']
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1', NEW_PASSWORD, `/cases/${id}`)
      await page.getByRole('button', { name: '编辑案件' }).click()
      const form = caseForm(page)
      await form.locator('input[name=limitDate]').waitFor()
      for (const name of fields) {
        const input = form.locator(`input[name=${name}]`)
        for (const text of INVALID) {
          await typeDate(page, input, text)
          await formItem(form, name).locator('.el-form-item__error', { hasText: '日期无效' }).waitFor()
          await form.locator('[data-test=case-save]').click()
          await page.waitForTimeout(150)
          const stored = (await apiCall(app.url, 'GET', `/api/cases/${id}`, { token })).json.case
          assert.equal(stored[name], '', `${name}: ${text} is not saved`)
        }
        const [typed, expected] = VALID[fields.indexOf(name) % VALID.length]
        await typeDate(page, input, typed)
        await formItem(form, name).locator('.el-form-item__error').waitFor({ state: 'detached' })
        assert.equal(await input.inputValue(), expected)
      }
      await form.locator('[data-test=case-save]').click()
      await form.waitFor({ state: 'hidden' })
      const stored = (await apiCall(app.url, 'GET', `/api/cases/${id}`, { token })).json.case
      for (const name of fields) assert.equal(stored[name], VALID[fields.indexOf(name) % VALID.length][1], name)

      // The payment date: 明天 is not today.
      await page.getByRole('button', { name: '登记回款' }).click()
      const dialog = page.locator('.el-dialog', { hasText: '登记回款' }).last()
      await dialog.locator('input[name=amount]').fill('100')
      const date = dialog.locator('input[name=date]')
      for (const text of INVALID) {
        await typeDate(page, date, text)
        await formItem(dialog, 'date').locator('.el-form-item__error', { hasText: '日期无效' }).waitFor()
        await dialog.locator('[data-test=entry-save]').click()
        await page.waitForTimeout(150)
        assert.equal((await apiCall(app.url, 'GET', `/api/cases/${id}`, { token })).json.case.payments.length, 0, text)
      }
      await typeDate(page, date, '2026-1-9')
      assert.equal(await date.inputValue(), '2026-01-09')
      await dialog.locator('[data-test=entry-save]').click()
      await dialog.waitFor({ state: 'hidden' })
      const payments = (await apiCall(app.url, 'GET', `/api/cases/${id}`, { token })).json.case.payments
      assert.deepEqual(payments.map((p) => p.date), ['2026-01-09'])
    })
  })

  test('a payment over 100 times the target asks first', async () => {
    const token = await readyLogin('user1')
    const created = await apiCall(app.url, 'POST', '/api/cases', { token, body: { caseNo: 'E2E-HUGE', insured: '金额', recoverTarget: 1000 } })
    const id = created.json.case.id
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1', NEW_PASSWORD, `/cases/${id}`)
      await page.getByRole('button', { name: '登记回款' }).click()
      const dialog = page.locator('.el-dialog', { hasText: '登记回款' }).last()
      await dialog.locator('input[name=amount]').fill('1e12')
      await dialog.locator('[data-test=entry-save]').click()
      const box = page.locator('.el-message-box', { hasText: '100 倍' })
      await box.waitFor()
      await box.getByRole('button', { name: '返回修改' }).click()
      assert.equal((await apiCall(app.url, 'GET', `/api/cases/${id}`, { token })).json.case.payments.length, 0)
      await dialog.locator('input[name=amount]').fill('500000')
      await dialog.locator('[data-test=entry-save]').click()
      await box.waitFor()
      await box.getByRole('button', { name: '金额无误，保存' }).click()
      await dialog.waitFor({ state: 'hidden' })
      assert.equal((await apiCall(app.url, 'GET', `/api/cases/${id}`, { token })).json.case.payments.length, 1)
    })
  })

  test('the ledger keeps search, filters, sort and page in the address; the case keeps its tab; times read as minutes', async () => {
    const token = await readyLogin('user1')
    for (let i = 0; i < 25; i++) {
      await apiCall(app.url, 'POST', '/api/cases', { token, body: { caseNo: `E2E-PAGE-${String(i).padStart(2, '0')}`, insured: '翻页', recoverTarget: 1000 + i } })
    }
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1', NEW_PASSWORD, '/cases')
      await page.locator('input[data-test=search]').fill('E2E-PAGE')
      await page.waitForFunction(() => location.hash.includes('q=E2E-PAGE'))
      await page.locator('[data-test=sort]').getByText('按追偿金额').click()
      await page.locator('.el-pagination__sizes .el-select').click()
      await page.locator('.el-select-dropdown__item', { hasText: '20条/页' }).click()
      await page.locator('.el-pagination .number', { hasText: '2' }).click()
      await page.waitForFunction(() => location.hash.includes('page=2'))
      const listUrl = page.url()
      assert.match(decodeURIComponent(listUrl), /q=E2E-PAGE/)
      assert.match(listUrl, /sort=amount/)
      assert.match(listUrl, /size=20/)
      const firstRow = await page.locator('.case-link').first().innerText()
      await page.locator('.case-link').first().click()
      await page.getByRole('button', { name: '编辑案件' }).waitFor()
      await page.locator('.el-tabs__item', { hasText: '跟进' }).click()
      await page.waitForFunction(() => location.hash.includes('tab=follow-ups'))
      await page.reload()
      await page.locator('.el-tabs__item.is-active', { hasText: '跟进' }).waitFor()
      const times = await page.locator('.fields td').evaluateAll((cells) =>
        cells.map((c) => c.textContent.trim()).filter((t) => /^\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}/.test(t)))
      assert.equal(times.length, 2, times.join())
      for (const t of times) assert.match(t, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/)
      // The page's own ← returns to the list as it was left.
      await page.locator('button[title=返回台账]').click()
      await page.locator('[data-test=ledger]').waitFor()
      await page.waitForFunction((text) => document.querySelector('.case-link')?.textContent === text, firstRow)
      assert.equal(page.url(), listUrl)
      assert.equal(await page.locator('input[data-test=search]').inputValue(), 'E2E-PAGE')
      assert.equal(await page.locator('.el-pagination .number.is-active').innerText(), '2')
    })
  })

  test('a case imported with an impossible limitation date is listed on the dashboard and opens', async () => {
    const token = await readyLogin('user1')
    const imported = await apiCall(app.url, 'POST', '/api/import/json', {
      token, body: { cases: [{ caseNo: 'E2E-BAD-DATE', insured: '导入', recoverTarget: 500, limitDate: '2026-02-30', status: '审理中' }] },
    })
    assert.equal(imported.status, 200, imported.text)
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1')
      const card = page.locator('[data-test=date-problems]')
      await card.waitFor()
      const row = card.locator('.problem-row', { hasText: 'E2E-BAD-DATE' })
      await row.waitFor()
      assert.match(await row.innerText(), /诉讼时效截止：\s*2026-02-30/)
      await row.click()
      await page.locator('.page-title', { hasText: 'E2E-BAD-DATE' }).waitFor()
    })
  })

  // Last: it stops the program.
  test('with the program stopped, every menu and 保存 say that the local service is gone', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'admin')
      await page.locator('.page-title', { hasText: '工作台' }).waitFor()
      const rows = await page.locator('.side-menu .el-menu-item').allInnerTexts()
      assert.ok(rows.length >= 10, rows.join())
      process.kill(app.pid, 'SIGKILL')
      await new Promise((r) => setTimeout(r, 500))
      for (const title of rows.map((r) => r.trim())) {
        if (title === '工作台') continue
        await page.locator('.side-menu .el-menu-item', { hasText: title }).click()
        await messageText(page, OFFLINE).waitFor({ timeout: 15_000 }).catch(() => {
          throw new Error(`menu ${title}: no message`)
        })
        await page.locator('.el-message').first().waitFor({ state: 'detached', timeout: 15_000 })
      }
      await page.locator('.side-menu .el-menu-item', { hasText: '工作台' }).click()
      await page.getByRole('button', { name: '刷新' }).click()
      await messageText(page, OFFLINE).waitFor()
    })
  })
})

async function readyLogin(username) {
  const answer = await apiCall(app.url, 'POST', '/api/login', { body: { username, password: NEW_PASSWORD } })
  assert.equal(answer.status, 200, answer.text)
  return answer.json.token
}
