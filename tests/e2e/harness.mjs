// Shared fixtures of the browser tests: the real program on a fresh data directory under its
// own Xvfb display, Debian's Chromium driven by playwright-core, and signing in.
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'

const here = dirname(fileURLToPath(import.meta.url))
export const repo = resolve(here, '../..')
const require = createRequire(join(repo, 'ui/package.json'))
const { chromium } = require('playwright-core')

export const INITIAL_PASSWORD = 'e2e-initial-pass'
export const NEW_PASSWORD = 'e2e-changed-pass-2026'

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run',
]

export function programPath() {
  return process.env.QELVAN_BIN || join(repo, 'build/qelvan')
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms))
}

/** Starts Xvfb and waits for the display number it picked. */
export async function startXvfb(screen = '1600x1000x24') {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  const display = await new Promise((ok, fail) => {
    let text = ''
    xvfb.stdio[3].on('data', (d) => {
      text += d
      if (text.includes('\n')) ok(':' + text.trim())
    })
    xvfb.on('exit', (code) => fail(new Error('Xvfb ended: ' + code)))
    setTimeout(() => fail(new Error('Xvfb did not start')), 10000)
  })
  return { display, stop: () => xvfb.kill() }
}

/**
 * Starts the real program on a fresh data directory and waits for the address in its log.
 * Returns { url, home, display, env, stop }.
 */
export async function startProgram({ env = {}, screen } = {}) {
  const binary = programPath()
  if (!existsSync(binary)) throw new Error(`program not built: ${binary}`)
  const home = mkdtempSync(join(tmpdir(), 'qelvan-e2e-'))
  const xvfb = await startXvfb(screen)
  const fullEnv = { ...process.env, DISPLAY: xvfb.display, QELVAN_HOME: join(home, 'data'), HOME: home,
    QELVAN_INITIAL_PASSWORD: INITIAL_PASSWORD, ...env }
  const child = spawn(binary, [], { env: fullEnv, stdio: ['ignore', 'ignore', 'pipe'] })
  child.on('error', () => xvfb.stop())
  let stderr = ''
  child.stderr.on('data', (d) => (stderr += d))
  const log = join(home, 'data/logs/app.log')
  let url = ''
  for (let i = 0; i < 300 && !url; i++) {
    if (child.exitCode !== null) throw new Error('program ended early: ' + stderr)
    if (existsSync(log)) {
      const m = /本地服务已启动：(http:\/\/127\.0\.0\.1:\d+\/)/.exec(readFileSync(log, 'utf8'))
      if (m) url = m[1]
    }
    if (!url) await sleep(100)
  }
  if (!url) throw new Error('no address in the log')
  // Never leave the program or its display behind, however the test run ends.
  const reap = () => {
    child.kill()
    xvfb.stop()
  }
  process.once('exit', reap)
  for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => { reap(); process.exit(1) })
  return {
    url, home, display: xvfb.display, env: fullEnv, pid: child.pid,
    stop() {
      child.kill()
      xvfb.stop()
      rmSync(home, { recursive: true, force: true })
    },
  }
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
}

/** Calls the API directly (setting accounts up, checking results). */
export async function apiCall(url, method, path, { token, body } = {}) {
  const headers = {}
  if (token) headers.Authorization = `Bearer ${token}`
  if (body !== undefined) headers['Content-Type'] = 'application/json'
  const res = await fetch(new URL(path, url), { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
  const text = await res.text()
  let json = null
  try { json = JSON.parse(text) } catch { /* a download or a plain answer */ }
  return { status: res.status, json, text }
}

/** Signs an account in through the API and replaces its initial password, as its first user would. */
export async function readyAccount(url, username, password = NEW_PASSWORD) {
  const login = await apiCall(url, 'POST', '/api/login', { body: { username, password: INITIAL_PASSWORD } })
  if (login.status !== 200) throw new Error(`login ${username}: ${login.text}`)
  const changed = await apiCall(url, 'POST', '/api/change-password', { token: login.json.token, body: { old: INITIAL_PASSWORD, new: password } })
  if (changed.status !== 200) throw new Error(`change-password ${username}: ${changed.text}`)
  const again = await apiCall(url, 'POST', '/api/login', { body: { username, password } })
  return again.json.token
}

/** Signs in through the page and waits for the dashboard. */
export async function signIn(page, url, username, password = NEW_PASSWORD, target = '') {
  await page.goto(`${url}#/login${target ? '?redirect=' + encodeURIComponent(target) : ''}`, { waitUntil: 'commit' })
  await page.fill('input[name=username]', username)
  await page.fill('input[name=password]', password)
  await page.click('.login-button')
  await page.waitForSelector('.sidebar')
}

export async function newPage(browser, width = 1440, height = 920) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'zh-CN', acceptDownloads: true })
  // The shared test machines can be slow; waits are for events, so a long ceiling costs nothing.
  context.setDefaultTimeout(180_000)
  context.setDefaultNavigationTimeout(180_000)
  return context.newPage()
}

/** Runs `fn` on a new page of `browser` and closes its context; a failure names the page's address and a screenshot. */
export async function withPage(browser, fn) {
  const page = await newPage(browser)
  try {
    await fn(page)
  } catch (error) {
    // What the page showed when the flow broke, for whoever reads the failure.
    const shot = join(tmpdir(), `qelvan-e2e-failure-${Date.now()}.png`)
    await page.screenshot({ path: shot }).catch(() => {})
    error.message += `\n(page at ${page.url()}, screenshot ${shot})`
    throw error
  } finally {
    await page.context().close()
  }
}
