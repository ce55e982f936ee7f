// The one way the page talks to the local API.
//
// Every call adds the session header, unwraps the { ok, error, ... } envelope, and announces
// every refusal with the server's own Chinese message. A 401 from any guarded endpoint ends
// the tab's session and sends the user to sign-in, remembering the page they were on. Answers
// that are not the envelope (the server's own 404/405/422/500 texts) are never shown raw.
import { ElMessage } from 'element-plus'
import { endSession, session } from './session'
import { saveBlob } from '@/utils/save_blob'

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message)
  }
}

export interface CallOptions {
  signal?: AbortSignal
  /** Leave the announcement to the caller (the error is still thrown). */
  quiet?: boolean
}

export const MSG_SERVER_ERROR = '服务器内部错误'
export const MSG_OFFLINE = '无法连接本地服务，请确认程序仍在运行'

// Set by the router: where a 401 sends the user.
let unauthorizedHandler: () => void = () => {}
export function onUnauthorized(handler: () => void) {
  unauthorizedHandler = handler
}

function authHeaders(): Record<string, string> {
  return session.token ? { Authorization: `Bearer ${session.token}` } : {}
}

// Sign-in answers 401 for a wrong password: that is a message, not a lost session.
function sessionLost(status: number, path: string): boolean {
  return status === 401 && path !== '/api/login' && !!session.token
}

function messageForPlain(status: number): string {
  if (status === 404 || status === 405) return '请求的功能不存在（' + status + '）'
  if (status === 422) return '请求内容格式不正确'
  return MSG_SERVER_ERROR
}

function announce(message: string, quiet?: boolean) {
  if (!quiet) ElMessage.error({ message, grouping: true })
}

/** Turns a finished response into the payload, or throws (after announcing) an ApiError. */
async function readEnvelope<T>(response: Response, path: string, quiet?: boolean): Promise<T> {
  const type = response.headers.get('Content-Type') ?? ''
  let body: { ok?: boolean; error?: string } | null = null
  if (type.includes('application/json')) {
    try {
      body = await response.json()
    } catch {
      body = null
    }
  }
  if (body && body.ok === true && response.ok) return body as T
  if (sessionLost(response.status, path)) {
    endSession()
    announce('登录已失效，请重新登录', quiet)
    unauthorizedHandler()
    throw new ApiError('未登录或会话已过期', 401)
  }
  const message = body && typeof body.error === 'string' ? body.error : messageForPlain(response.status)
  announce(message, quiet)
  throw new ApiError(message, response.status)
}

function networkFailure(error: unknown, quiet?: boolean): never {
  if (error instanceof DOMException && error.name === 'AbortError') throw error
  announce(MSG_OFFLINE, quiet)
  throw new ApiError(MSG_OFFLINE, 0)
}

export async function request<T = Record<string, unknown>>(
  method: 'GET' | 'POST' | 'PUT' | 'DELETE',
  path: string,
  body?: unknown,
  options: CallOptions = {},
): Promise<T> {
  const headers: Record<string, string> = { ...authHeaders() }
  if (body !== undefined) headers['Content-Type'] = 'application/json'
  let response: Response
  try {
    response = await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: options.signal,
      cache: 'no-store',
    })
  } catch (error) {
    networkFailure(error, options.quiet)
  }
  return readEnvelope<T>(response, path, options.quiet)
}

/**
 * A GET whose successful answer the caller reads itself (a large list read as it arrives).
 * Refusals, a lost session and a stopped program are handled and thrown as for every call.
 */
export async function openGet(path: string, options: CallOptions = {}): Promise<Response> {
  let response: Response
  try {
    response = await fetch(path, { headers: authHeaders(), signal: options.signal, cache: 'no-store' })
  } catch (error) {
    networkFailure(error, options.quiet)
  }
  if (!response.ok) await readEnvelope(response, path, options.quiet)
  return response
}

/** The envelope of an answer already read as text: the payload, or the announced ApiError. */
export function envelopeOf<T>(text: string, response: Response, path: string, quiet?: boolean): Promise<T> {
  const copy = new Response(text, { status: response.status, headers: { 'Content-Type': response.headers.get('Content-Type') ?? '' } })
  return readEnvelope<T>(copy, path, quiet)
}

export const api = {
  get: <T = Record<string, unknown>>(path: string, options?: CallOptions) => request<T>('GET', path, undefined, options),
  post: <T = Record<string, unknown>>(path: string, body: unknown = {}, options?: CallOptions) =>
    request<T>('POST', path, body, options),
  put: <T = Record<string, unknown>>(path: string, body: unknown, options?: CallOptions) =>
    request<T>('PUT', path, body, options),
  del: <T = Record<string, unknown>>(path: string, options?: CallOptions) => request<T>('DELETE', path, undefined, options),
}

/**
 * Sends a JSON body with upload progress (fetch cannot report it). onProgress gets 0..100.
 * Same envelope, messages and 401 handling as every other call.
 */
export function uploadJson<T>(
  path: string,
  body: unknown,
  onProgress: (percent: number) => void,
  signal?: AbortSignal,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const xhr = new XMLHttpRequest()
    xhr.open('POST', path)
    xhr.setRequestHeader('Content-Type', 'application/json')
    const headers = authHeaders()
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value)
    xhr.upload.onprogress = (event) => {
      if (event.lengthComputable) onProgress(Math.min(100, Math.round((event.loaded / event.total) * 100)))
    }
    xhr.onload = () => {
      const response = new Response(xhr.responseText, {
        status: xhr.status,
        headers: { 'Content-Type': xhr.getResponseHeader('Content-Type') ?? '' },
      })
      readEnvelope<T>(response, path).then(resolve, reject)
    }
    xhr.onerror = () => {
      try {
        networkFailure(new TypeError('network'))
      } catch (error) {
        reject(error)
      }
    }
    xhr.onabort = () => reject(new DOMException('上传已取消', 'AbortError'))
    signal?.addEventListener('abort', () => xhr.abort())
    xhr.send(JSON.stringify(body))
  })
}

/** The file name of a download answer (RFC 5987 filename*=UTF-8''..., else filename="..."). */
export function dispositionName(header: string | null): string | null {
  if (!header) return null
  const extended = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header)
  if (extended) {
    try {
      return decodeURIComponent(extended[1].trim())
    } catch {
      /* fall through to the plain form */
    }
  }
  const plain = /filename\s*=\s*"?([^";]+)"?/i.exec(header)
  return plain ? plain[1].trim() : null
}

/**
 * Downloads a file that needs the session header: fetches it, then hands the bytes to the
 * browser (or the desktop window, which saves it in the download folder) under the server's
 * file name. Returns the name used.
 */
export async function downloadFile(path: string, fallbackName: string, signal?: AbortSignal): Promise<string> {
  let response: Response
  try {
    response = await fetch(path, { headers: authHeaders(), signal, cache: 'no-store' })
  } catch (error) {
    networkFailure(error)
  }
  if (!response.ok) {
    await readEnvelope(response, path)
  }
  const name = dispositionName(response.headers.get('Content-Disposition')) ?? fallbackName
  saveBlob(await response.blob(), name)
  return name
}
