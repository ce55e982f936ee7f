// The page's side of the spreadsheet worker: one worker, started on first use, each request
// answered by a promise.
import type { CaseRecord } from '../api/types'
import type { Cell, ParsedBook } from './cell'
import type { RowResult } from './runner'
import type { WorkerReply, WorkerRequest } from './worker_protocol'

type Pending = { resolve: (reply: WorkerReply & { ok: true }) => void; reject: (error: Error) => void }

let worker: Worker | null = null
let nextId = 1
const pending = new Map<number, Pending>()

function start(): Worker {
  if (worker) return worker
  worker = new Worker(new URL('./parse.worker.ts', import.meta.url), { type: 'module' })
  worker.onmessage = (event: MessageEvent<WorkerReply>) => {
    const reply = event.data
    const waiting = pending.get(reply.id)
    if (!waiting) return
    pending.delete(reply.id)
    if (reply.ok) waiting.resolve(reply)
    else waiting.reject(new Error(reply.error))
  }
  worker.onerror = (event) => {
    event.preventDefault()
    for (const waiting of pending.values()) waiting.reject(new Error('表格处理组件加载失败'))
    pending.clear()
    worker?.terminate()
    worker = null
  }
  return worker
}

type Request = WorkerRequest extends infer R ? (R extends { id: number } ? Omit<R, 'id'> : never) : never

function ask(request: Request, transfer: Transferable[] = []): Promise<WorkerReply & { ok: true }> {
  const id = nextId++
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject })
    start().postMessage({ ...request, id }, transfer)
  })
}

export async function parseFile(file: File): Promise<ParsedBook> {
  const bytes = await file.arrayBuffer()
  return (await ask({ kind: 'parse', name: file.name, bytes }, [bytes])).book!
}

export async function ledgerBytes(cases: CaseRecord[]): Promise<ArrayBuffer> {
  return (await ask({ kind: 'ledger', cases })).bytes!
}

export async function resultBytes(results: RowResult[], headings: string[], cells: Record<number, Cell[]>): Promise<ArrayBuffer> {
  return (await ask({ kind: 'results', results, headings, cells })).bytes!
}

export const XLSX_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'
