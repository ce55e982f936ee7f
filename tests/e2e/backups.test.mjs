// 备份与恢复 on the data page in a real browser against the real program: the start-up backup
// listed as checked, checking it again, and restoring the whole database from it, which ends the
// session and takes back a case made afterwards.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { NEW_PASSWORD, apiCall, launchBrowser, newPage, readyAccount, signIn, startProgram } from './harness.mjs'

let app
let browser
let adminToken
let userToken
const scratch = mkdtempSync(join(tmpdir(), 'qelvan-e2e-backups-'))
let keepScratch = false

before(async () => {
  app = await startProgram()
  browser = await launchBrowser()
  adminToken = await readyAccount(app.url, 'admin')
  userToken = await readyAccount(app.url, 'user1')
})

after(async () => {
  await browser?.close()
  app?.stop()
  if (!keepScratch) rmSync(scratch, { recursive: true, force: true })
})

/** The start-up backup runs on its own thread after the server is up; wait for it to be listed. */
async function startUpBackup() {
  for (let i = 0; i < 600; i++) {
    const answer = await apiCall(app.url, 'GET', '/api/backups', { token: adminToken })
    const auto = answer.json?.backups?.find((b) => b.kind === 'auto')
    if (auto) return auto
    await new Promise((r) => setTimeout(r, 200))
  }
  throw new Error('no automatic backup after start-up')
}

test('the start-up backup is listed, checked again and restored from', async () => {
  const backup = await startUpBackup()
  assert.equal(backup.verified, true)
  const page = await newPage(browser)
  try {
    await signIn(page, app.url, 'admin')
    await page.goto(`${app.url}#/data`)
    const row = page.locator('[data-test=backup-table] .el-table__row').first()
    await row.waitFor()
    assert.match(await row.innerText(), /自动备份[\s\S]*已验证/)
    assert.equal(await page.locator('[data-test=newest-backup].stale').count(), 0)

    await row.getByRole('button', { name: '验证' }).click()
    await page.getByText('备份验证通过').waitFor()
    await page.screenshot({ path: join(scratch, 'backups.png'), fullPage: true })

    // A backup made now (the accounts as they are), then a case made after it: the restore takes
    // the case back.
    assert.equal((await apiCall(app.url, 'POST', '/api/backup', { token: adminToken })).status, 200)
    const made = await apiCall(app.url, 'POST', '/api/cases', {
      token: userToken, body: { caseNo: 'AFTER-BACKUP', insured: '某公司', recoverTarget: 1000 },
    })
    assert.equal(made.status, 200, made.text)
    await page.getByRole('button', { name: '刷新' }).first().click()
    await page.locator('[data-test=backup-table] .el-table__row', { hasText: '手动备份' }).waitFor()
    const manual = page.locator('[data-test=backup-table] .el-table__row', { hasText: '手动备份' }).first()
    await manual.getByRole('button', { name: '恢复整库' }).click()
    await page.locator('.el-message-box').getByRole('button', { name: '恢复' }).click()
    await page.getByText('数据库已从备份恢复').waitFor()
    await page.locator('.el-message-box').getByRole('button', { name: '重新登录' }).click()
    await page.waitForSelector('input[name=username]')
    assert.equal((await apiCall(app.url, 'GET', '/api/me', { token: adminToken })).status, 401)

    const login = await apiCall(app.url, 'POST', '/api/login', { body: { username: 'admin', password: NEW_PASSWORD } })
    assert.equal(login.status, 200)
    const cases = await apiCall(app.url, 'GET', '/api/cases?q=AFTER-BACKUP', { token: login.json.token })
    assert.equal(cases.json.cases.length, 0, 'the case made after the backup is still there')
  } catch (error) {
    keepScratch = true
    await page.screenshot({ path: join(scratch, 'failure.png'), fullPage: true }).catch(() => {})
    error.message += `\n(screenshots in ${scratch})`
    throw error
  } finally {
    await page.context().close()
  }
})
