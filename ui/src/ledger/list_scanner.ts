// Finds the members of one array of a JSON answer while its bytes are still arriving, so the
// first cases of a long list can be shown before the whole answer is read and parsed. The
// scanner only follows the structure (strings, brackets); each member is later parsed by
// JSON.parse, which still checks every byte. Structural characters are ASCII and never occur
// inside a multi-byte UTF-8 sequence, so the bytes can be scanned without decoding them.

const QUOTE = 0x22
const BACKSLASH = 0x5c
const OPEN_OBJECT = 0x7b
const CLOSE_OBJECT = 0x7d
const OPEN_ARRAY = 0x5b
const CLOSE_ARRAY = 0x5d
/** What may stand between the members of an array of objects: white space and commas. */
const SEPARATORS = new Set([0x20, 0x09, 0x0a, 0x0d, 0x2c])

export class ListScanner {
  /** Every byte received so far; `filled` of them are valid. */
  bytes: Uint8Array
  filled = 0
  /** Where the array's `[` and `]` stand, once seen (-1 before). */
  arrayOpen = -1
  arrayClose = -1
  /** Set when the array holds anything but objects: the members found cannot be trusted. */
  irregular = false
  /** Complete members not yet taken: [start, end) byte ranges. */
  private members: [number, number][] = []
  private pos = 0
  private depth = 0
  private inString = false
  private stringStart = 0
  private lastKey: [number, number] = [0, 0]
  private memberStart = 0
  private readonly key: Uint8Array

  /** `key` names the array among the top-level members of the answer's object. */
  constructor(key: string, expectedLength = 0) {
    this.key = new TextEncoder().encode(key)
    this.bytes = new Uint8Array(Math.max(expectedLength, 1 << 16))
  }

  /** Adds received bytes; they are scanned as members are asked for. */
  push(chunk: Uint8Array) {
    if (this.filled + chunk.length > this.bytes.length) {
      const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.filled + chunk.length))
      grown.set(this.bytes.subarray(0, this.filled))
      this.bytes = grown
    }
    this.bytes.set(chunk, this.filled)
    this.filled += chunk.length
  }

  /**
   * The complete members found since the last call, as byte ranges: at most `limit`, so that a
   * long read is not scanned to its end before its first members can be used.
   */
  take(limit = Infinity): [number, number][] {
    this.scan(limit)
    const found = this.members
    this.members = []
    return found
  }

  private scan(limit: number) {
    const b = this.bytes
    const end = this.filled
    let pos = this.pos
    let depth = this.depth
    while (pos < end && this.members.length < limit) {
      if (this.inString) {
        const quote = b.indexOf(QUOTE, pos)
        if (quote < 0 || quote >= end) {
          pos = end
          break
        }
        // A quote after an odd run of backslashes is part of the text.
        let slashes = 0
        for (let k = quote - 1; b[k] === BACKSLASH; k--) slashes++
        pos = quote + 1
        if (slashes % 2 === 1) continue
        this.inString = false
        if (depth === 1) this.lastKey = [this.stringStart, quote]
        continue
      }
      const c = b[pos]
      if (c === QUOTE) {
        this.inString = true
        this.stringStart = pos + 1
      } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
        depth++
        if (c === OPEN_ARRAY && depth === 2 && this.arrayOpen < 0 && this.isKey(this.lastKey)) this.arrayOpen = pos
        else if (depth === 3 && this.inArray()) this.memberStart = pos
      } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
        if (depth === 3 && this.inArray()) this.members.push([this.memberStart, pos + 1])
        else if (depth === 2 && c === CLOSE_ARRAY && this.inArray()) this.arrayClose = pos
        depth--
      } else if (depth === 2 && this.inArray() && !SEPARATORS.has(c)) {
        this.irregular = true
      }
      pos++
    }
    this.pos = pos
    this.depth = depth
  }

  private inArray(): boolean {
    return this.arrayOpen >= 0 && this.arrayClose < 0
  }

  private isKey([start, end]: [number, number]): boolean {
    if (end - start !== this.key.length) return false
    for (let i = 0; i < this.key.length; i++) if (this.bytes[start + i] !== this.key[i]) return false
    return true
  }
}
