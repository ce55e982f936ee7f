// The daily work in a real browser (Debian's Chromium) against the real program on a fresh
// data directory with the demonstration data: one test per flow a user goes through.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import {
  INITIAL_PASSWORD, NEW_PASSWORD, apiCall, launchBrowser, readyAccount, repo, signIn, startProgram,
  withPage as harnessWithPage,
} from './harness.mjs'

let app
let browser
let managerToken

before(async () => {
  app = await startProgram()
  browser = await launchBrowser()
  managerToken = await readyAccount(app.url, 'manager')
  await readyAccount(app.url, 'user1')
})

after(async () => {
  await browser?.close()
  app?.stop()
})

const withPage = (fn) => harnessWithPage(browser, fn)

const messageText = (page, text) => page.locator('.el-message', { hasText: text }).first()

describe('daily work in Chromium', () => {
  test('sign-in: wrong password, then the right one and the forced password change', async () => {
    await withPage(async (page) => {
      await page.goto(`${app.url}#/cases`)
      await page.waitForSelector('.login-card')
      await page.fill('input[name=username]', 'user2')
      await page.fill('input[name=password]', 'not-the-password')
      await page.click('.login-button')
      await page.locator('.login-failure', { hasText: '用户名或密码错误' }).waitFor()

      await page.fill('input[name=password]', INITIAL_PASSWORD)
      await page.click('.login-button')
      const dialog = page.locator('.el-dialog', { hasText: '首次登录，请修改密码' })
      await dialog.waitFor()
      assert.equal(await dialog.locator('.el-dialog__headerbtn').count(), 0, 'the forced dialog cannot be closed')

      // Checked before sending: too short, then a repeat that differs.
      await dialog.locator('input[name=old-password]').fill(INITIAL_PASSWORD)
      await dialog.locator('input[name=new-password]').fill('short7!')
      await dialog.locator('input[name=repeat-password]').fill('short7!')
      await dialog.getByRole('button', { name: '确认修改' }).click()
      await dialog.getByText('新密码至少 8 位').waitFor()
      await dialog.locator('input[name=new-password]').fill(NEW_PASSWORD)
      await dialog.locator('input[name=repeat-password]').fill(NEW_PASSWORD + 'x')
      await dialog.getByRole('button', { name: '确认修改' }).click()
      await dialog.getByText('两次输入的新密码不一致').waitFor()

      // The server's message wins where only it can tell: a wrong current password.
      await dialog.locator('input[name=old-password]').fill('wrong-old-password')
      await dialog.locator('input[name=repeat-password]').fill(NEW_PASSWORD)
      await dialog.getByRole('button', { name: '确认修改' }).click()
      await messageText(page, '原密码不正确').waitFor()

      await dialog.locator('input[name=old-password]').fill(INITIAL_PASSWORD)
      await dialog.getByRole('button', { name: '确认修改' }).click()
      await dialog.waitFor({ state: 'hidden' })
      // Back where the user wanted to go, with name and role in the header.
      await page.locator('.page-title', { hasText: '案件台账' }).waitFor()
      const chip = await page.locator('[data-test=user-menu]').innerText()
      assert.match(chip, /经办人/)
      const relogin = await apiCall(app.url, 'POST', '/api/login', { body: { username: 'user2', password: NEW_PASSWORD } })
      assert.equal(relogin.json.mustChangePassword, false)

      // 退出登录 ends the session on the server too.
      const token = await page.evaluate(() => sessionStorage.getItem('qelvan.token'))
      await page.locator('.logout').click()
      await page.locator('.el-message-box').getByRole('button', { name: '退出' }).click()
      await page.waitForSelector('.login-card')
      assert.equal((await apiCall(app.url, 'GET', '/api/me', { token })).status, 401)
      assert.equal(await page.evaluate(() => sessionStorage.getItem('qelvan.token')), null)
    })
  })

  test('dashboard: cards, alerts grouped by level on the demonstration data, an alert opens its case', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await page.locator('[data-test=alerts-danger]').waitFor()
      assert.equal((await page.locator('[data-test=card-total] .stat-value').innerText()).trim(), '5')
      const danger = await page.locator('[data-test=alerts-danger]').innerText()
      assert.match(danger, /待办逾期 5 天/)
      assert.match(danger, /开庭倒计时 1 天/)
      const warn = await page.locator('[data-test=alerts-warn]').innerText()
      assert.match(warn, /诉讼时效仅剩 24 天/)
      assert.match(warn, /今日待办/)
      assert.doesNotMatch(warn, /待办逾期/)
      mkdirSync(join(repo, 'docs'), { recursive: true })
      await page.waitForTimeout(300)
      await page.screenshot({ path: join(repo, 'docs/dashboard.png') })

      await page.locator('[data-test=alerts-danger] .alert-row', { hasText: '待办逾期 5 天' }).click()
      await page.locator('.page-title', { hasText: 'ZC-2026-018' }).waitFor()
    })
  })

  test('ledger: create, edit, search and delete a case', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await page.goto(`${app.url}#/cases`)
      await page.locator('.ledger .case-link', { hasText: 'ZC-2026-018' }).waitFor()
      await page.screenshot({ path: join(repo, 'docs/ledger.png') })

      await page.click('[data-test=new-case]')
      const dialog = page.locator('.el-dialog', { hasText: '新建案件' })
      await dialog.waitFor()
      await dialog.locator('[data-test=case-save]').click()
      await dialog.getByText('请填写案件编号').waitFor()
      await dialog.getByText('请填写大于 0 的追偿金额').waitFor()

      // A number already in use: the server's message is shown.
      await dialog.locator('input[name=caseNo]').fill('ZC-2026-018')
      await dialog.locator('input[name=insured]').fill('测试保险客户有限公司')
      await dialog.locator('input[name=recoverTarget]').fill('123456.5')
      await dialog.locator('[data-test=case-save]').click()
      await messageText(page, '案件编号「ZC-2026-018」已存在，请换一个').waitFor()

      await dialog.locator('input[name=caseNo]').fill('E2E-0001')
      await dialog.locator('input[name=defendant]').fill('某某运输有限公司')
      await dialog.locator('.el-form-item', { hasText: '诉讼时效截止' }).locator('input').fill('2030-01-31')
      await dialog.locator('input[name=caseNo]').click()
      await dialog.locator('[data-test=case-save]').click()
      await page.locator('.page-title', { hasText: 'E2E-0001' }).waitFor()
      const body = await page.locator('.fields').innerText()
      assert.match(body, /¥123,456\.50/)
      assert.match(body, /2030-01-31/)

      await page.getByRole('button', { name: '编辑案件' }).click()
      const edit = page.locator('.el-dialog', { hasText: '编辑案件 E2E-0001' })
      await edit.locator('input[name=court]').fill('上海市浦东新区人民法院')
      await edit.locator('[data-test=case-save]').click()
      await messageText(page, '案件「E2E-0001」已保存').waitFor()
      await page.locator('.fields', { hasText: '上海市浦东新区人民法院' }).waitFor()

      await page.goto(`${app.url}#/cases`)
      await page.locator('.search input').fill('e2e-00')
      await page.waitForFunction(() => document.querySelectorAll('.ledger .el-table__body-wrapper .case-link').length === 1)
      assert.equal(await page.locator('.ledger .el-table__body-wrapper .case-link').first().innerText(), 'E2E-0001')
      await page.locator('.search input').fill('浦东新区人民法院')
      await page.waitForFunction(() => document.querySelectorAll('.ledger .el-table__body-wrapper .case-link').length === 2)
      await page.locator('.search input').fill('没有这个案件')
      await page.getByText('没有符合条件的案件').waitFor()

      await page.locator('.search input').fill('E2E-0001')
      await page.waitForFunction(() => document.querySelectorAll('.ledger .el-table__body-wrapper .case-link').length === 1)
      await page.locator('.el-table__fixed-right, .ledger').getByRole('button', { name: '删除' }).first().click()
      const confirm = page.locator('.el-message-box')
      assert.match(await confirm.innerText(), /确定删除案件「E2E-0001」吗/)
      await confirm.getByRole('button', { name: '确定删除' }).click()
      await messageText(page, '案件「E2E-0001」已删除').waitFor()
      const list = await apiCall(app.url, 'GET', '/api/cases?q=E2E-0001', { token: managerToken })
      assert.equal(list.json.cases.length, 0)

      // A type filter that matches nothing offers to clear the filters, not to create a first case.
      await page.goto(`${app.url}#/cases?type=${encodeURIComponent('意健险')}`)
      await page.getByText('没有符合条件的案件').waitFor()
      assert.equal(await page.getByText('暂无案件').count(), 0)
      await page.getByRole('button', { name: '清除筛选' }).click()
      await page.locator('.ledger .case-link', { hasText: 'ZC-2026-018' }).waitFor()
    })
  })

  test('case file: add and delete a recovery, a follow-up and an expense', async () => {
    const target = (await apiCall(app.url, 'GET', '/api/cases?q=ZC-2026-021', { token: managerToken })).json.cases[0]
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager', NEW_PASSWORD, `/cases/${target.id}`)
      await page.locator('.page-title', { hasText: 'ZC-2026-021' }).waitFor()

      const kinds = [
        // A recovery from the liable party may interrupt the limitation period: the page offers to log it.
        { tab: '回款', add: '登记回款', fill: async (d) => d.locator('input[name=amount]').fill('86000'), row: '¥86,000.00', noun: '回款', offersInterruption: true },
        { tab: '跟进', add: '添加跟进', fill: async (d) => d.locator('textarea[name=content]').fill('电话联系被告财务，约定下周面谈'), row: '约定下周面谈', noun: '跟进' },
        { tab: '费用', add: '登记费用', fill: async (d) => d.locator('input[name=amount]').fill('2380'), row: '¥2,380.00', noun: '费用' },
      ]
      for (const kind of kinds) {
        await page.locator('.el-tabs__item', { hasText: kind.tab }).click()
        const pane = page.locator('.el-tab-pane:visible')
        await pane.getByRole('button', { name: kind.add }).click()
        const dialog = page.locator('.el-dialog:visible', { hasText: kind.add })
        await dialog.locator('[data-test=entry-save]').click()
        await dialog.locator('.el-form-item__error').first().waitFor() // the empty amount / content is refused in the page
        await kind.fill(dialog)
        await dialog.locator('[data-test=entry-save]').click()
        await messageText(page, `${kind.noun}记录已添加`).waitFor()
        if (kind.offersInterruption) {
          const offer = page.locator('.el-message-box', { hasText: '诉讼时效中断' })
          await offer.getByRole('button', { name: '暂不' }).click()
          await offer.waitFor({ state: 'hidden' })
        }
        await page.locator('.el-tab-pane:visible .el-table__body', { hasText: kind.row }).waitFor()
      }
      // Recovery progress and net recovery follow the entries.
      const summary = await page.locator('.summary').innerText()
      assert.match(summary, /回收进度 10\.0%/)
      assert.match(summary, /¥83,620\.00/)

      for (const kind of kinds) {
        await page.locator('.el-tabs__item', { hasText: kind.tab }).click()
        await page.locator('.el-tab-pane:visible').getByRole('button', { name: '删除' }).first().click()
        await page.locator('.el-popconfirm:visible').getByRole('button', { name: '删除' }).click()
        await messageText(page, `${kind.noun}记录已删除`).waitFor()
        await page.locator('.el-tabs__item', { hasText: `${kind.tab}（0）` }).waitFor()
      }
      const after = (await apiCall(app.url, 'GET', `/api/cases/${target.id}`, { token: managerToken })).json.case
      assert.deepEqual([after.payments.length, after.followUps.length, after.expenses.length], [0, 0, 0])
    })
  })

  test('attachments: upload with progress, download under its name with the same bytes, delete', async () => {
    const target = (await apiCall(app.url, 'GET', '/api/cases?q=ZC-2026-017', { token: managerToken })).json.cases[0]
    const bytes = Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 31 + 7) % 256))
    const name = '判决书 (2026)粤0305民初8842号.pdf'
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager', NEW_PASSWORD, `/cases/${target.id}?tab=attachments`)
      await page.locator('[data-test=tab-attachments]').waitFor()
      await page.locator('[data-test=file-input]').setInputFiles({ name, mimeType: 'application/pdf', buffer: bytes })
      await messageText(page, `附件「${name}」已上传`).waitFor()
      await page.locator('[data-test=tab-attachments] .el-table__body', { hasText: name }).waitFor()

      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.locator('[data-test=tab-attachments]').getByRole('button', { name: '下载' }).click(),
      ])
      assert.equal(download.suggestedFilename(), name)
      const saved = join(app.home, 'downloaded.bin')
      await download.saveAs(saved)
      assert.ok(readFileSync(saved).equals(bytes), 'downloaded bytes equal the uploaded ones')

      // Over the limit: refused in the page before anything is sent.
      const big = join(app.home, 'big.bin')
      writeFileSync(big, Buffer.alloc(50 * 1024 * 1024 + 1))
      await page.locator('[data-test=file-input]').setInputFiles(big)
      await messageText(page, '文件超过 50MB 上限').waitFor()

      await page.locator('[data-test=tab-attachments]').getByRole('button', { name: '删除' }).click()
      await page.locator('.el-popconfirm:visible').getByRole('button', { name: '删除' }).click()
      await messageText(page, `附件「${name}」已删除`).waitFor()
      const after = (await apiCall(app.url, 'GET', `/api/cases/${target.id}`, { token: managerToken })).json.case
      assert.equal(after.attachments.length, 0)
    })
  })

  test("a handler's menus, and an administrator page typed by hand is refused", async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1')
      const menu = await page.locator('.side-menu').innerText()
      for (const entry of ['工作台', '案件台账', '回款记录', '分析看板']) assert.match(menu, new RegExp(entry))
      assert.doesNotMatch(menu, /审计日志/)
      await page.goto(`${app.url}#/audit`)
      await page.getByText('无权访问').waitFor()
    })
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      assert.match(await page.locator('.side-menu').innerText(), /审计日志/)
    })
  })

  test('a dropped session returns to sign-in and back to the same page', async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await page.goto(`${app.url}#/payments`)
      await page.locator('[data-test=pay-total]').waitFor()
      const token = await page.evaluate(() => sessionStorage.getItem('qelvan.token'))
      await apiCall(app.url, 'POST', '/api/logout', { token })
      await page.getByRole('button', { name: '刷新' }).click()
      await page.waitForSelector('.login-card')
      assert.match(page.url(), /#\/login\?redirect=(%2F|\/)payments$/)
      await page.fill('input[name=username]', 'manager')
      await page.fill('input[name=password]', NEW_PASSWORD)
      await page.click('.login-button')
      await page.locator('[data-test=pay-total]').waitFor()
      assert.match(page.url(), /#\/payments$/)
    })
  })
})
