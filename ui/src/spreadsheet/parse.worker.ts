// The spreadsheet worker: reads workbooks and writes the ledger and result workbooks off the
// page's thread, so a large file never freezes the window. ExcelJS lives only in this worker's
// bundle, which the page loads the first time a spreadsheet is touched.
import ExcelJS from 'exceljs'
import Papa from 'papaparse'
import { buildLedger } from './ledger_writer'
import { buildResultBook } from './result_writer'
import { isCsvName, readCsv, readXlsx, UnreadableFile } from './read_book'
import type { WorkerReply, WorkerRequest } from './worker_protocol'

const post = (reply: WorkerReply, transfer: Transferable[] = []) =>
  (self as unknown as Worker).postMessage(reply, transfer)

self.onmessage = async (event: MessageEvent<WorkerRequest>) => {
  const request = event.data
  try {
    if (request.kind === 'parse') {
      const book = isCsvName(request.name) ? readCsv(Papa, request.bytes, request.name) : await readXlsx(ExcelJS, request.bytes)
      post({ id: request.id, ok: true, book })
    } else {
      const workbook = request.kind === 'ledger'
        ? buildLedger(ExcelJS, request.cases)
        : buildResultBook(ExcelJS, { results: request.results, headings: request.headings, cellsOf: (s) => request.cells[s] ?? [] })
      const bytes = (await workbook.xlsx.writeBuffer()) as ArrayBuffer
      const copy = bytes instanceof ArrayBuffer ? bytes : new Uint8Array(bytes).slice().buffer
      post({ id: request.id, ok: true, bytes: copy }, [copy])
    }
  } catch (error) {
    const message = error instanceof UnreadableFile ? error.message : `处理表格时出错：${error instanceof Error ? error.message : String(error)}`
    post({ id: request.id, ok: false, error: message })
  }
}
