// The case list read as it arrives: the ledger shows its first page as soon as those cases are
// parsed, while the rest of the answer is still on its way, and gets the whole list at the end.
// The answer is the same JSON as for every other reader of GET /api/cases.
import { api, envelopeOf, openGet } from '@/api/client'
import type { CaseRecord, Meta } from '@/api/types'
import { ListScanner } from './list_scanner'

export interface CaseList {
  cases: CaseRecord[]
  meta: Meta
}

export interface CaseListStream {
  readonly path: string
  /** The first `count` cases of the list (all of them when there are fewer), once parsed. */
  first(count: number): Promise<CaseRecord[]>
  /** The whole answer. */
  readonly done: Promise<CaseList>
  abort(): void
}

/** The longest first part the server finds from the list's order alone (more is cut from the whole list). */
export const LONGEST_HEAD = 1000
/** How long the whole list waits for the head before it is asked for anyway. */
const HEAD_WAIT_MS = 300

/**
 * `headCount` > 0 also asks for the list's first `headCount` cases on their own (`&limit=`): the
 * server finds them from the cases' order alone and answers them long before the whole list's
 * first byte, so the first screen can be drawn from them.
 */
export function streamCaseList(path: string, headCount = 0): CaseListStream {
  const controller = new AbortController()
  const parsed: CaseRecord[] = []
  const waiting: { count: number; resolve: (cases: CaseRecord[]) => void; reject: (error: unknown) => void }[] = []
  let finished = false
  let head: CaseRecord[] | null = null

  /** The first `count` cases when they are in: from the whole list, else from the head. */
  const ready = (count: number): CaseRecord[] | null => {
    if (finished || parsed.length >= count) return parsed.slice(0, count)
    // A head shorter than asked for is the whole list.
    if (head && (head.length >= count || head.length < headCount)) return head.slice(0, count)
    return null
  }

  /** Answers the waiters whose cases are in; true when one was answered. */
  const wake = () => {
    let woke = false
    for (let i = waiting.length - 1; i >= 0; i--) {
      const waiter = waiting[i]
      const cases = ready(waiter.count)
      if (cases) {
        waiting.splice(i, 1)
        waiter.resolve(cases)
        woke = true
      }
    }
    return woke
  }

  // The whole list is asked for once the head is in (or has failed, or is late), so that the
  // head's few milliseconds of server work are not shared with the whole list's.
  let headSettled: Promise<unknown> = Promise.resolve()
  if (headCount > 0 && headCount <= LONGEST_HEAD) {
    const asked = api.get<CaseList>(`${path}&limit=${headCount}`, { signal: controller.signal, quiet: true }).then(
      (answer) => {
        if (finished || !Array.isArray(answer.cases)) return
        head = answer.cases
        wake()
      },
      // The whole list still comes (and announces what went wrong).
      () => {},
    )
    headSettled = Promise.race([asked, new Promise((resolve) => setTimeout(resolve, HEAD_WAIT_MS))])
  }

  const done = headSettled.then(() => read(path, controller.signal, parsed, wake)).then(
    (list) => {
      finished = true
      wake()
      return list
    },
    (error) => {
      for (const waiter of waiting.splice(0)) waiter.reject(error)
      throw error
    },
  )
  // A list nobody waits for any more must not report an unhandled failure.
  done.catch(() => {})

  return {
    path,
    done,
    first(count) {
      const cases = ready(count)
      if (cases) return Promise.resolve(cases)
      return new Promise((resolve, reject) => {
        waiting.push({ count, resolve, reject })
        done.catch(reject)
      })
    },
    abort: () => controller.abort(),
  }
}

const decoder = new TextDecoder()
/** Members parsed at a time: few at first, so the first page is answered without parsing a long read first. */
const batchSize = (parsed: number) => (parsed < 200 ? 100 : 2000)

/** Resolves once the page has painted what the current task changed (a hidden page draws no frames: then soon). */
export const afterPaint = () =>
  new Promise<void>((resolve) => {
    const late = setTimeout(resolve, 100)
    requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(late)
      resolve()
    }))
  })

async function read(path: string, signal: AbortSignal, parsed: CaseRecord[], progress: () => boolean): Promise<CaseList> {
  const response = await openGet(path, { signal })
  const scanner = new ListScanner('cases', Number(response.headers.get('Content-Length')) || 0)
  let broken = false
  // Parses the members found since the last call, a batch at a time as one array each: from
  // the first's opening to the last's closing brace. A waiter answered gets its page painted
  // before the rest is parsed. Anything unexpected leaves the answer to be read whole at the end.
  const drain = async () => {
    for (let batch = scanner.take(batchSize(parsed.length)); batch.length && !broken; batch = scanner.take(batchSize(parsed.length))) {
      if (scanner.irregular) {
        broken = true
        return
      }
      try {
        const text = decoder.decode(scanner.bytes.subarray(batch[0][0], batch[batch.length - 1][1]))
        for (const item of JSON.parse(`[${text}]`)) parsed.push(item)
      } catch {
        broken = true
        return
      }
      if (progress()) await afterPaint()
    }
  }
  const reader = response.body?.getReader()
  if (reader) {
    for (let next = await reader.read(); !next.done; next = await reader.read()) {
      scanner.push(next.value)
      await drain()
    }
  } else {
    scanner.push(new Uint8Array(await response.arrayBuffer()))
  }
  await drain()
  const { bytes, filled, arrayOpen, arrayClose } = scanner
  let rest: { ok?: unknown; meta?: Meta } | null = null
  if (!broken && arrayOpen >= 0 && arrayClose >= 0) {
    // The answer without its list: the envelope and the meta record.
    try {
      rest = JSON.parse(decoder.decode(bytes.subarray(0, arrayOpen + 1)) + decoder.decode(bytes.subarray(arrayClose, filled)))
    } catch {
      rest = null
    }
  }
  if (rest?.ok === true) return { ...rest, cases: parsed } as CaseList
  // Not the shape scanned for: read it whole, as any other answer (which announces a fault).
  const answer = await envelopeOf<CaseList>(decoder.decode(bytes.subarray(0, filled)), response, path)
  parsed.length = 0
  for (const item of answer.cases) parsed.push(item)
  return answer
}
