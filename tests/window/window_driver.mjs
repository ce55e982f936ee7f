// Driving the real window under Xvfb like a user: finding it by its title, xdotool, screenshots
// of the display and reading their pixels. Shared by the window tests.
import { execFileSync } from 'node:child_process'

export const TITLE = '保险诉讼追偿案件管理系统'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Polls `probe` every 250 ms until it gives a true value; on time-out the error adds `detail()`. */
export async function waitFor(what, probe, timeoutMs = 240_000, detail = () => '') {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${detail()}`)
    await sleep(250)
  }
}

/** xdotool on the display of `env` (the program's environment), its output trimmed. */
export const xdo = (env, ...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim()

/** The whole display of `env` as an image file. */
export const screenshot = (env, path) => execFileSync('import', ['-window', 'root', path], { env })

/** The [r, g, b] of one pixel of an image file. */
export function pixel(path, x, y) {
  const text = execFileSync('convert', [path, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:'], { encoding: 'utf8' })
  return text.trim().split(',').map(Number)
}

export function near(actual, expected, tolerance = 12) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance)
}

/** Waits for the program's window on the display of `env`; its id and the screen position of its top-left corner. */
export async function findWindow(env, detail) {
  const windowId = await waitFor('the window', () => {
    try {
      return xdo(env, 'search', '--name', `^${TITLE}$`).split('\n')[0]
    } catch {
      return ''
    }
  }, undefined, detail)
  const geometry = xdo(env, 'getwindowgeometry', '--shell', windowId)
  return { windowId, origin: { x: Number(/X=(\d+)/.exec(geometry)[1]), y: Number(/Y=(\d+)/.exec(geometry)[1]) } }
}
