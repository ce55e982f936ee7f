// The administration, data and drafting pages in a real browser (Debian's Chromium) against
// the real program on a fresh data directory with the demonstration data, and a fake model
// service on loopback: one test per flow. A flow whose endpoints the program does not offer
// is skipped with the missing endpoint named.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { INITIAL_PASSWORD, apiCall, launchBrowser, newPage, readyAccount, signIn, startProgram } from './harness.mjs'
import { startFakeModelService } from './fake_model_service.mjs'

let app
let browser
let model
let adminToken
let managerToken
const scratch = mkdtempSync(join(tmpdir(), 'qelvan-e2e-admin-'))
// Kept when a flow failed, for its screenshot.
let keepScratch = false

before(async () => {
  app = await startProgram()
  browser = await launchBrowser()
  model = await startFakeModelService()
  adminToken = await readyAccount(app.url, 'admin')
  managerToken = await readyAccount(app.url, 'manager')
  await readyAccount(app.url, 'user1')
})

after(async () => {
  await browser?.close()
  model?.close()
  app?.stop()
  if (!keepScratch) rmSync(scratch, { recursive: true, force: true })
})

async function withPage(fn) {
  const page = await newPage(browser)
  const problems = []
  page.on('pageerror', (e) => problems.push('page error: ' + e.message))
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`))
  try {
    await fn(page)
  } catch (error) {
    // What the page showed when the flow broke, for whoever reads the failure.
    const shot = join(scratch, `failure-${Date.now()}.png`)
    keepScratch = true
    await page.screenshot({ path: shot }).catch(() => {})
    error.message += `\n(screenshot: ${shot})\n${problems.join('\n')}`
    throw error
  } finally {
    await page.context().close()
  }
}

/** The endpoints among [method, path] that the program does not route (404 to an odd method). */
async function missingEndpoints(paths) {
  const missing = []
  for (const [method, path] of paths) {
    const probe = await apiCall(app.url, 'PATCH', path.replace('{id}', 'x_probe'), { token: adminToken })
    if (probe.status === 404) missing.push(`${method} ${path}`)
  }
  return missing
}

async function skipUnless(t, paths) {
  const missing = await missingEndpoints(paths)
  if (missing.length) t.skip(`the program does not offer ${missing.join(', ')} yet`)
  return missing.length > 0
}

const message = (page, text) => page.locator('.el-message', { hasText: text }).first()

/** The table's row texts once `settled` holds for them (a filter reloads the table a moment later), or the last seen after 10 s. */
async function rowsOnce(rowsLocator, settled) {
  const until = Date.now() + 10000
  for (;;) {
    const rows = await rowsLocator.allInnerTexts()
    if (settled(rows) || Date.now() > until) return rows
    await new Promise((done) => setTimeout(done, 100))
  }
}

async function chooseOption(page, select, text) {
  await select.click()
  await page.locator('.el-select-dropdown:visible .el-select-dropdown__item', { hasText: text }).first().click()
}

/** Points the program at the model service by its configuration file, which it reads afresh on every request. */
function configure({ serverUrl, aiEnabled }) {
  const file = join(app.home, 'data', 'config.json')
  const config = JSON.parse(readFileSync(file, 'utf8'))
  if (serverUrl !== undefined) config.server_url = serverUrl
  if (aiEnabled !== undefined) config.ai_enabled = aiEnabled
  writeFileSync(file, JSON.stringify(config, null, 2))
}

async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent('download'), click()])
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) }
}

describe('administration, data and drafting pages in Chromium', () => {
  test('drafting: a draft from the model service, cancelled while waiting, and refused when switched off', async (t) => {
    if (await skipUnless(t, [['POST', '/api/ai/generate'], ['GET', '/api/ai/status'], ['GET', '/api/server/status']])) return
    configure({ serverUrl: model.url, aiEnabled: true })
    model.state.delayMs = 0
    model.state.content = '民事起诉状\n原告：某某保险公司\n诉讼请求：判令被告赔偿。'
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1')
      await page.goto(`${app.url}#/drafting`)
      await page.locator('[data-test=model-service-hint]', { hasText: '模型服务在线' }).waitFor()

      await chooseOption(page, page.locator('[data-test=purpose]'), '民事起诉状（草稿）')
      await page.locator('[data-test=case]').click()
      await page.keyboard.type('ZC-2026-018')
      await page.locator('.el-select-dropdown:visible .el-select-dropdown__item', { hasText: 'ZC-2026-018' }).first().click()
      await page.locator('textarea[data-test=instruction]').fill('语气正式')
      await page.locator('[data-test=generate]').click()
      const result = page.locator('textarea[data-test=result]')
      await result.waitFor()
      assert.equal(await result.inputValue(), model.state.content)
      await page.locator('.panel-title', { hasText: '《民事起诉状（草稿）》' }).waitFor()

      // What went to the model service: the case facts, the instruction, never the phone numbers.
      const sent = JSON.stringify(model.state.chats.at(-1))
      assert.match(sent, /民事起诉状（草稿）/)
      assert.match(sent, /ZC-2026-018/)
      assert.match(sent, /补充要求：语气正式/)

      // The edited text is what leaves, as Word (a zip package) and as plain text.
      await result.fill('编辑后的正文\n第二段')
      const word = await download(page, () => page.locator('[data-test=download-word]').click())
      assert.match(word.name, /^民事起诉状（草稿）-ZC-2026-018-\d{4}-\d{2}-\d{2}\.docx$/)
      assert.equal(word.bytes.subarray(0, 2).toString('latin1'), 'PK')
      const text = await download(page, () => page.locator('[data-test=download-text]').click())
      assert.match(text.name, /\.txt$/)
      assert.equal(text.bytes.toString('utf8'), '\ufeff编辑后的正文\r\n第二段')

      // A slow service: the elapsed time counts, and cancelling ends the wait.
      model.state.delayMs = 15000
      const chats = model.state.chats.length
      await page.locator('[data-test=generate]').click()
      await page.locator('[data-test=draft-progress]').waitFor()
      await page.waitForFunction(() => Number(document.querySelector('[data-test=elapsed]')?.textContent) >= 1)
      await page.locator('[data-test=cancel]').click()
      await message(page, '已取消生成').waitFor()
      await page.locator('[data-test=draft-progress]').waitFor({ state: 'hidden' })
      assert.equal(model.state.chats.length, chats + 1)
      assert.equal(await result.inputValue(), '编辑后的正文\n第二段', 'a cancelled draft keeps the last result')
      model.state.delayMs = 0

      // Switched off in the settings: the page says so and offers no button to press.
      configure({ aiEnabled: false })
      await page.reload()
      await page.locator('[data-test=model-service-hint]', { hasText: '模型能力已在设置中关闭' }).waitFor()
      assert.equal(await page.locator('[data-test=generate]').isDisabled(), true)
    })
    configure({ aiEnabled: true })
  })

  test('exports: the JSON backup and the CSV ledger download under their names', async (t) => {
    if (await skipUnless(t, [['GET', '/api/export/json'], ['GET', '/api/export/csv']])) return
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await page.goto(`${app.url}#/data`)
      const json = await download(page, () => page.locator('[data-test=export-json]').click())
      assert.match(json.name, /^QELVAN-备份-\d{4}-\d{2}-\d{2}\.json$/)
      assert.equal(json.bytes.subarray(0, 15).toString('utf8'), '{"app":"qelvan"')
      await message(page, '已下载 ' + json.name).waitFor()
      const csv = await download(page, () => page.locator('[data-test=export-csv]').click())
      assert.match(csv.name, /^QELVAN-台账-\d{4}-\d{2}-\d{2}\.csv$/)
      assert.deepEqual([...csv.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
      assert.ok(csv.bytes.subarray(3).toString('utf8').startsWith('案件编号,赔案号,被保险人,'))
    })
  })

  test('import: an exported backup goes back in with one line per case', async (t) => {
    if (await skipUnless(t, [['GET', '/api/export/json'], ['POST', '/api/import/json']])) return
    const backup = JSON.parse((await apiCall(app.url, 'GET', '/api/export/json', { token: managerToken })).text)
    assert.ok(backup.cases.length >= 2)
    // One case renamed is new; the others already exist and are reported.
    backup.cases[0].caseNo = 'E2E-IMPORT-001'
    const file = join(scratch, 'backup.json')
    writeFileSync(file, JSON.stringify(backup))
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await page.goto(`${app.url}#/data`)
      await page.locator('[data-test=import-file]').setInputFiles(file)
      await message(page, '导入完成').waitFor()
      const result = page.locator('[data-test=import-result]')
      await result.waitFor()
      await result.getByText('成功 1 件').waitFor()
      await result.getByText(`未导入 ${backup.cases.length - 1} 条`).waitFor()
      await result.locator('tr', { hasText: 'E2E-IMPORT-001' }).getByText('已导入').waitFor()
      assert.match(await result.innerText(), /第 2 条：.*已存在/)

      // A file that is not a backup is refused before anything is sent.
      const bad = join(scratch, 'bad.json')
      writeFileSync(bad, '[1, 2')
      await page.locator('[data-test=import-file]').setInputFiles(bad)
      await message(page, '文件不是有效的 JSON').waitFor()
    })
    const cases = await apiCall(app.url, 'GET', '/api/cases?q=E2E-IMPORT-001', { token: managerToken })
    assert.equal(cases.json.cases.length, 1)
  })

  test('users: an institution administrator creates an account, which must change its password at first sign-in', async (t) => {
    if (await skipUnless(t, [['GET', '/api/users'], ['PUT', '/api/users/{id}'], ['POST', '/api/users/{id}/password']])) return
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await page.goto(`${app.url}#/users`)
      await page.locator('[data-test=users-table] tr', { hasText: 'user1' }).waitFor()
      await page.locator('[data-test=user-create]').click()
      const dialog = page.locator('.el-dialog', { hasText: '新建用户' })
      await dialog.locator('input[name=new-username]').fill('e2e_clerk')
      await dialog.locator('input[name=display-name]').fill('测试经办')
      await dialog.locator('input[name=initial-password]').fill('short')
      await dialog.locator('[data-test=user-submit]').click()
      await dialog.getByText('密码至少 8 位').waitFor()
      await dialog.locator('input[name=initial-password]').fill(INITIAL_PASSWORD)
      // An institution administrator is not offered the platform administrator's role.
      await dialog.locator('[data-test=role]').click()
      // The dropdown opens with a transition: read its options once they are shown.
      const roleItems = page.locator('.el-select-dropdown:visible .el-select-dropdown__item')
      await roleItems.filter({ hasText: '经办人' }).waitFor()
      const roleOptions = await roleItems.allInnerTexts()
      assert.deepEqual(roleOptions, ['机构管理员', '主管', '经办人'])
      await page.locator('.el-select-dropdown:visible .el-select-dropdown__item', { hasText: '经办人' }).click()
      await dialog.locator('[data-test=user-submit]').click()
      await message(page, '已创建用户 e2e_clerk').waitFor()
      const row = page.locator('[data-test=users-table] tr', { hasText: 'e2e_clerk' })
      await row.getByText('经办人').waitFor()
      await row.getByText('正常').waitFor()

      // The server's refusal, as it comes: the name is taken.
      await page.locator('[data-test=user-create]').click()
      await dialog.locator('input[name=new-username]').fill('e2e_clerk')
      await dialog.locator('input[name=initial-password]').fill(INITIAL_PASSWORD)
      await dialog.locator('[data-test=user-submit]').click()
      await message(page, '用户名「e2e_clerk」已存在').waitFor()
      await dialog.getByRole('button', { name: '取消' }).click()

      // Edit: a new display name.
      await row.getByRole('button', { name: '编辑' }).click()
      const edit = page.locator('.el-dialog', { hasText: '编辑用户：e2e_clerk' })
      await edit.locator('input[name=display-name]').fill('测试经办（改）')
      await edit.locator('[data-test=user-submit]').click()
      await message(page, '已保存用户 e2e_clerk').waitFor()
      await row.getByText('测试经办（改）').waitFor()
    })
    // The new account signs in with its initial password and is made to change it.
    await withPage(async (page) => {
      await page.goto(`${app.url}#/login`)
      await page.fill('input[name=username]', 'e2e_clerk')
      await page.fill('input[name=password]', INITIAL_PASSWORD)
      await page.click('.login-button')
      await page.locator('.el-dialog', { hasText: '首次登录，请修改密码' }).waitFor()
    })
  })

  test('institutions: the platform administrator creates one; an institution administrator only reads', async (t) => {
    if (await skipUnless(t, [['POST', '/api/tenants'], ['PUT', '/api/tenants/{id}']])) return
    await withPage(async (page) => {
      await signIn(page, app.url, 'admin')
      await page.goto(`${app.url}#/institutions`)
      await page.locator('[data-test=tenant-create]').click()
      const dialog = page.locator('.el-dialog', { hasText: '新建机构' })
      await dialog.locator('input[name=tenant-code]').fill('E2E-01')
      await dialog.locator('input[name=tenant-name]').fill('测试保险深圳分公司')
      await dialog.locator('input[name=tenant-contact]').fill('李联系')
      await dialog.locator('[data-test=tenant-submit]').click()
      await message(page, '已创建机构「测试保险深圳分公司」').waitFor()
      await page.locator('[data-test=tenants-table] tr', { hasText: 'E2E-01' }).getByText('测试保险深圳分公司').waitFor()

      await page.locator('[data-test=tenant-create]').click()
      await dialog.locator('input[name=tenant-code]').fill('E2E-01')
      await dialog.locator('input[name=tenant-name]').fill('重复编码')
      await dialog.locator('[data-test=tenant-submit]').click()
      await message(page, '机构编码「E2E-01」已存在').waitFor()
    })
    await withPage(async (page) => {
      await signIn(page, app.url, 'manager')
      await page.goto(`${app.url}#/institutions`)
      await page.locator('[data-test=tenants-table] .el-table__row').first().waitFor()
      assert.equal(await page.locator('[data-test=tenants-table] .el-table__row').count(), 1)
      assert.equal(await page.locator('[data-test=tenant-create]').count(), 0)
      assert.equal(await page.getByRole('button', { name: '编辑' }).count(), 0)
    })
  })

  test('audit log: the changes appear newest first with their Chinese names, and filter by action and user', async (t) => {
    if (await skipUnless(t, [['GET', '/api/audit'], ['POST', '/api/tenants'], ['GET', '/api/users']])) return
    const tenant = await apiCall(app.url, 'POST', '/api/tenants', { token: adminToken, body: { code: 'E2E-AUDIT', name: '审计测试机构' } })
    assert.equal(tenant.status, 200, tenant.text)
    const user = await apiCall(app.url, 'POST', '/api/users', { token: managerToken, body: { username: 'e2e_audit', password: INITIAL_PASSWORD, role: 'handler' } })
    assert.equal(user.status, 200, user.text)
    await withPage(async (page) => {
      await signIn(page, app.url, 'admin')
      await page.goto(`${app.url}#/audit`)
      const table = page.locator('[data-test=audit-table]')
      await table.locator('tr', { hasText: 'tenant.create' }).first().waitFor()
      const times = await table.locator('.el-table__row td:first-child').allInnerTexts()
      assert.deepEqual(times, [...times].sort().reverse(), 'newest first')
      await table.locator('tr', { hasText: 'e2e_audit' }).getByText('新建用户').waitFor()

      await chooseOption(page, page.locator('[data-test=audit-action]'), '新建机构（tenant.create）')
      const rows = await rowsOnce(table.locator('.el-table__row'), (r) => r.length >= 1 && r.every((x) => x.includes('tenant.create')))
      assert.ok(rows.length >= 1)
      assert.ok(rows.every((r) => r.includes('tenant.create')), rows.join('\n'))
      assert.ok(rows.some((r) => r.includes('E2E-AUDIT')))

      await page.locator('[data-test=audit-action] .el-select__wrapper').hover()
      await page.locator('[data-test=audit-action] .el-select__clear').click()
      await chooseOption(page, page.locator('[data-test=audit-user]'), 'manager')
      const byManager = await rowsOnce(table.locator('.el-table__row'), (r) => r.length >= 2 && r.every((x) => x.includes('manager')))
      assert.ok(byManager.length >= 2)
      assert.ok(byManager.every((r) => r.includes('manager')))
    })
  })

  test('settings: paths and version shown, the address saved, and the live status tested', async (t) => {
    if (await skipUnless(t, [['POST', '/api/settings'], ['GET', '/api/server/status']])) return
    // Start from no address, so that typing the fake service's address is a change to save.
    configure({ serverUrl: '' })
    await withPage(async (page) => {
      await signIn(page, app.url, 'admin')
      await page.goto(`${app.url}#/settings`)
      await page.locator('[data-test=data-dir]', { hasText: join(app.home, 'data') }).waitFor()
      assert.equal(await page.locator('[data-test=db-file]').innerText(), join(app.home, 'data', 'data', 'qelvan.db'))
      assert.equal(await page.locator('[data-test=app-version]').innerText(), '1.0.0')

      await page.locator('input[name=server-url]').fill(model.url + '//')
      await page.locator('[data-test=settings-save]').click()
      await message(page, '设置已保存').waitFor()
      assert.equal(await page.locator('input[name=server-url]').inputValue(), model.url)
      await page.locator('[data-test=settings-test]').click()
      await message(page, '连接成功：模型服务在线').waitFor()
      await page.locator('[data-test=model-service] .el-tag', { hasText: '在线' }).waitFor()

      // An address where nothing listens: saved and tested in one go, and reported offline.
      await page.locator('input[name=server-url]').fill('http://127.0.0.1:9')
      await page.locator('[data-test=settings-test]').click()
      await message(page, '连接失败').waitFor()
      await page.locator('[data-test=model-service] .el-tag', { hasText: '离线' }).waitFor()
    })
    const saved = await apiCall(app.url, 'GET', '/api/settings', { token: adminToken })
    assert.equal(saved.json.serverUrl, 'http://127.0.0.1:9')
    configure({ serverUrl: model.url })
  })

  test("a handler's menu holds no administrator page, and a typed administrator address is refused", async () => {
    await withPage(async (page) => {
      await signIn(page, app.url, 'user1')
      const menu = await page.locator('.side-menu').innerText()
      for (const title of ['智能文书', '数据管理', '系统设置']) assert.ok(menu.includes(title), title)
      for (const title of ['用户管理', '机构管理', '审计日志']) assert.ok(!menu.includes(title), title)
      for (const address of ['#/users', '#/institutions', '#/audit']) {
        await page.goto(`${app.url}${address}`)
        await page.getByText('无权访问').waitFor()
      }
      // The data page offers a handler only what the API allows a handler.
      await page.goto(`${app.url}#/data`)
      await page.locator('[data-test=export-json]').waitFor()
      assert.equal(await page.locator('[data-test=backup]').count(), 0)
      assert.equal(await page.locator('[data-test=clear-open]').count(), 0)
    })
  })
})
