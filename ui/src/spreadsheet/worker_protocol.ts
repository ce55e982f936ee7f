// Messages between the page and the spreadsheet worker.
import type { CaseRecord } from '../api/types'
import type { Cell, ParsedBook } from './cell'
import type { RowResult } from './runner'

export type WorkerRequest =
  | { id: number; kind: 'parse'; name: string; bytes: ArrayBuffer }
  | { id: number; kind: 'ledger'; cases: CaseRecord[] }
  | { id: number; kind: 'results'; results: RowResult[]; headings: string[]; cells: Record<number, Cell[]> }

export type WorkerReply =
  | { id: number; ok: true; book?: ParsedBook; bytes?: ArrayBuffer }
  | { id: number; ok: false; error: string }
