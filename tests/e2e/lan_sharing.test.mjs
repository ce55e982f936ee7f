// 局域网共享 as a colleague and the administrator meet it: the program without a window
// (QELVAN_HEADLESS=1) with sharing switched on in config.json, its https address opened in
// Chromium from this machine's network address, signed in, a case opened, the settings page's
// address, fingerprint and connected users; the page runs under the listener's
// Content-Security-Policy without a single violation; SIGTERM ends the program with status 0.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { INITIAL_PASSWORD, NEW_PASSWORD, apiCall, launchBrowser, programPath, readyAccount, signIn } from './harness.mjs'

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms))
}

function freePort() {
  return new Promise((ok) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => ok(port))
    })
  })
}

async function waitForLog(log, pattern, child) {
  for (let i = 0; i < 600; i++) {
    if (child.exitCode !== null) throw new Error('program ended early')
    if (existsSync(log)) {
      const m = pattern.exec(readFileSync(log, 'utf8'))
      if (m) return m
    }
    await sleep(100)
  }
  throw new Error(`not in the log: ${pattern}`)
}

test('a colleague works through the https address of a program without a window', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'qelvan-lan-'))
  const data = join(home, 'data')
  mkdirSync(data, { recursive: true })
  const lanPort = await freePort()
  writeFileSync(join(data, 'config.json'), JSON.stringify({ server_url: '', ai_enabled: true, first_run_done: false, lan_enabled: true, lan_port: lanPort }))
  const child = spawn(programPath(), [], {
    env: { ...process.env, QELVAN_HOME: data, HOME: home, QELVAN_INITIAL_PASSWORD: INITIAL_PASSWORD, QELVAN_HEADLESS: '1', DISPLAY: '' },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  const exited = new Promise((ok) => child.on('exit', (code, signal) => ok({ code, signal })))
  t.after(() => {
    child.kill('SIGKILL')
    rmSync(home, { recursive: true, force: true })
  })
  const log = join(data, 'logs/app.log')
  const url = (await waitForLog(log, /本地服务已启动：(http:\/\/127\.0\.0\.1:\d+\/)/, child))[1]
  await waitForLog(log, /局域网共享/, child)

  const token = await readyAccount(url, 'admin', NEW_PASSWORD)
  await readyAccount(url, 'manager', NEW_PASSWORD)
  const lan = (await apiCall(url, 'GET', '/api/lan', { token })).json
  assert.equal(lan.running, true, lan.error)
  const address = lan.urls.find((u) => /^https:\/\/\d+\.\d+\.\d+\.\d+:/.test(u))
  if (!address) {
    t.skip('this machine has no network address for the listener')
    return
  }

  const browser = await launchBrowser()
  t.after(() => browser.close())
  // The certificate is self-signed; a colleague checks its fingerprint instead (lan_tests).
  const violations = []
  async function colleaguePage() {
    const context = await browser.newContext({ viewport: { width: 1440, height: 920 }, locale: 'zh-CN', ignoreHTTPSErrors: true })
    context.setDefaultTimeout(120_000)
    const page = await context.newPage()
    page.on('console', (m) => { if (/Content Security Policy|Refused to/i.test(m.text())) violations.push(m.text()) })
    page.on('pageerror', (e) => violations.push(String(e)))
    return page
  }

  // A handler at another desk records a new case.
  const handler = await colleaguePage()
  await signIn(handler, address, 'manager', NEW_PASSWORD)
  await handler.goto(`${address}#/cases`)
  await handler.click('[data-test=new-case]')
  const dialog = handler.locator('.el-dialog', { hasText: '新建案件' })
  await dialog.locator('input[name=caseNo]').fill('LAN-0001')
  await dialog.locator('input[name=insured]').fill('局域网测试客户有限公司')
  await dialog.locator('input[name=recoverTarget]').fill('8800')
  await dialog.locator('[data-test=case-save]').click()
  await handler.locator('.page-title', { hasText: 'LAN-0001' }).waitFor()
  const listed = await apiCall(url, 'GET', '/api/cases?q=LAN-0001', { token })
  assert.equal(listed.json.cases.length, 1, 'the case is in the one ledger')

  const page = await colleaguePage()
  await signIn(page, address, 'admin', NEW_PASSWORD)
  await page.goto(`${address}#/settings`)
  const fingerprint = page.locator('[data-test=lan-fingerprint]')
  await fingerprint.waitFor()
  assert.equal((await fingerprint.textContent()).trim(), lan.fingerprint)
  const urls = await page.locator('[data-test=lan-url]').allTextContents()
  assert.ok(urls.includes(address), urls.join(' '))
  const sessions = page.locator('[data-test=lan-sessions] .el-table__row')
  await sessions.nth(1).waitFor()
  const rows = (await sessions.allTextContents()).join('\n')
  assert.match(rows, /manager/)
  assert.ok(rows.includes(new URL(address).hostname), rows)
  if (process.env.QELVAN_E2E_SHOTS) {
    await page.locator('[data-test=lan-sharing]').scrollIntoViewIfNeeded()
    await page.screenshot({ path: join(process.env.QELVAN_E2E_SHOTS, 'lan-sharing.png') })
    await page.locator('[data-test=lan-sessions]').scrollIntoViewIfNeeded()
    await page.screenshot({ path: join(process.env.QELVAN_E2E_SHOTS, 'lan-sharing-sessions.png') })
  }
  assert.deepEqual(violations, [])

  // Plain HTTP on the same port only points to https.
  const plain = await fetch(address.replace('https://', 'http://')).catch((e) => e)
  assert.ok(plain instanceof Error || (plain.status === 400 && (await plain.text()).includes(address)))

  child.kill('SIGTERM')
  const end = await Promise.race([exited, sleep(20_000).then(() => ({ code: 'timeout' }))])
  assert.equal(end.code, 0)
  assert.match(readFileSync(log, 'utf8'), /服务已停止/)
})
